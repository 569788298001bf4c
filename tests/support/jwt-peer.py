#!/usr/bin/python3
"""PyJWT's side of the JWT tests, in one run.

Reads a JSON job from the file named first: "verify" lists tokens made by the program under
test, each with its algorithm and key, and "sign" lists what PyJWT signs. Writes to the file
named second: the verdict for each token ("ok" or PyJWT's error) and, for each signing job, the
token and a JWKS holding its public key (or secret) under the job's kid.
"""
import json
import sys

import jwt
from cryptography.hazmat.primitives.serialization import load_pem_private_key
from jwt.algorithms import get_default_algorithms

ALGORITHMS = get_default_algorithms()


def verify(job):
    try:
        jwt.decode(job["token"], job["key"], algorithms=[job["alg"]],
                   options={"verify_exp": False, "verify_nbf": False, "verify_iat": False})
        return "ok"
    except Exception as err:  # PyJWT's message is the verdict
        return f"{type(err).__name__}: {err}"


def sign(job):
    alg = job["alg"]
    algorithm = ALGORITHMS[alg]
    if alg.startswith("HS"):
        key = job["key"]
        jwk = json.loads(algorithm.to_jwk(key.encode()))
    else:
        key = load_pem_private_key(job["key"].encode(), password=None)
        jwk = json.loads(algorithm.to_jwk(key.public_key()))
    jwk["kid"] = job["kid"]
    token = jwt.encode(json.loads(job["payload"]), key, algorithm=alg,
                       headers={"kid": job["kid"]})
    return {"token": token, "jwks": json.dumps({"keys": [jwk]})}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        job = json.load(f)
    out = {"verified": [verify(j) for j in job["verify"]],
           "signed": [sign(j) for j in job["sign"]]}
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(out, f)


main()
