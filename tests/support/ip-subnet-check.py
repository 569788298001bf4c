#!/usr/bin/env python3
"""Checks the subnet calculator's answers against python's ipaddress module.

Reads one JSON record a line from the file named on the command line and prints one line for
every answer that differs, then "checked N" on the last line.
"""
import ipaddress as ip
import json
import sys


def text(address):
    # An IPv4-mapped address in mixed notation (RFC 5952, section 5), as newer pythons print it.
    if address.version == 6 and address.ipv4_mapped is not None:
        return "::ffff:" + str(address.ipv4_mapped)
    return str(address)


def net_text(net):
    return f"{text(net.network_address)}/{net.prefixlen}"


def parse(entered):
    entered = entered.strip()
    if "-" in entered:
        a, b = (ip.ip_address(x.strip()) for x in entered.split("-"))
        net = ip.ip_network((a, a.max_prefixlen))
        while b not in net:
            net = net.supernet()
        return net, a, [net_text(n) for n in ip.summarize_address_range(a, b)]
    if "/" in entered:
        address, mask = entered.split("/", 1)
    elif " " in entered:
        address, mask = entered.split(None, 1)
    else:
        address, mask = entered, None
    a = ip.ip_address(address.strip())
    net = ip.ip_network(f"{a}/{mask.strip()}" if mask else a, strict=False)
    return net, a, None


def usable(net):
    if net.version == 6:
        return net.network_address, net.broadcast_address, net.num_addresses
    hosts = net.hosts()
    first = next(iter(hosts))
    if net.num_addresses <= 1 << 12:
        last = list(net.hosts())[-1]
    else:
        last = net.broadcast_address - 1
    count = net.num_addresses - 2 if net.prefixlen <= 30 else net.num_addresses
    return first, last, count


def kind_fits(kind, a):
    ietf = ip.ip_network("192.0.0.0/24") if a.version == 4 else ip.ip_network("2001::/23")
    return {
        "unspecified": a.is_unspecified,
        "loopback": a.is_loopback,
        "link-local": a.is_link_local,
        "multicast": a.is_multicast,
        "private": a.is_private,
        "unique-local": a.is_private,
        "documentation": a.is_private,
        "benchmarking": a.is_private,
        "shared": not a.is_private and not a.is_global,
        "ipv4-mapped": a.version == 6 and a.ipv4_mapped is not None,
        "broadcast": a == ip.ip_address("255.255.255.255"),
        "reserved": a.is_reserved or not a.is_global or a in ietf,
        "global": a.is_global,
    }.get(kind, False)


def expected_kind(a):
    """The kinds that python names the same way, where it names one."""
    if a.is_unspecified:
        return "unspecified"
    if a.is_loopback:
        return "loopback"
    if a.version == 6 and a.ipv4_mapped is not None:
        return "ipv4-mapped"
    if a.is_link_local:
        return "link-local"
    if a.is_multicast:
        return "multicast"
    return None


def check_info(rec, problems):
    net, a, blocks = parse(rec["input"])
    ours = rec["ours"]
    first, last, count = usable(net)
    want = {
        "network": text(net.network_address),
        "prefix": net.prefixlen,
        "netmask": text(net.netmask),
        "wildcard": text(net.hostmask),
        "first": text(first),
        "last": text(last),
        "total": str(net.num_addresses),
        "usable": str(count),
    }
    if net.version == 4:
        want["broadcast"] = text(net.broadcast_address)
    if blocks is not None:
        want["blocks"] = blocks
    for key, value in want.items():
        if ours.get(key) != value:
            problems.append(f"{rec['input']!r}: {key} is {ours.get(key)!r}, python says {value!r}")
    if net.version == 4 and "broadcast" not in want and "broadcast" in ours:
        problems.append(f"{rec['input']!r}: broadcast given for IPv6")
    if not kind_fits(ours["kind"], a):
        problems.append(f"{rec['input']!r}: kind {ours['kind']} does not fit {a}")
    named = expected_kind(a)
    if named is not None and ours["kind"] != named:
        problems.append(f"{rec['input']!r}: kind {ours['kind']}, python says {named}")
    step = 8 if net.version == 4 else 4
    if net.prefixlen % step == 0:
        labels = net.network_address.reverse_pointer.split(".")
        zone = ".".join(labels[(net.max_prefixlen - net.prefixlen) // step:])
        if ours["zones"] != [zone]:
            problems.append(f"{rec['input']!r}: reverse zones {ours['zones']}, want {zone}")


def check_summary(rec, problems):
    nets = {4: [], 6: []}
    for entered in rec["inputs"]:
        if "-" in entered:
            a, b = (ip.ip_address(x.strip()) for x in entered.split("-"))
            nets[a.version].extend(ip.summarize_address_range(a, b))
        else:
            net, _, _ = parse(entered)
            nets[net.version].append(net)
    want = [net_text(n) for v in (4, 6) for n in ip.collapse_addresses(nets[v])]
    if rec["ours"] != want:
        problems.append(f"summary of {rec['inputs']}: {rec['ours']}, python says {want}")


def check_split(rec, problems):
    net = ip.ip_network(rec["network"], strict=False)
    new = rec["newPrefix"]
    subnets = net.subnets(new_prefix=new)
    listed = []
    for n in subnets:
        if len(listed) == len(rec["ours"]) + 1:
            break
        listed.append(net_text(n))
    count = str(2 ** (new - net.prefixlen))
    if rec["count"] != count or listed[: len(rec["ours"])] != rec["ours"]:
        problems.append(f"split of {net} into /{new}: {rec['count']} {rec['ours'][:4]}..., "
                        f"python says {count} {listed[:4]}...")
    if rec["how"].isdigit():
        n = int(rec["how"])
        if not (2 ** (new - net.prefixlen) >= n > 2 ** (new - net.prefixlen - 1) or new == net.prefixlen):
            problems.append(f"split of {net} into {n}: /{new} is not the smallest fit")


def check_contains(rec, problems):
    net = ip.ip_network(rec["network"], strict=False)
    a = ip.ip_address(rec["address"])
    want = a.version == net.version and a in net
    if rec["ours"] != want:
        problems.append(f"{a} in {net}: {rec['ours']}, python says {want}")


def main():
    problems = []
    count = 0
    with open(sys.argv[1], encoding="utf-8") as lines:
        for line in lines:
            rec = json.loads(line)
            count += 1
            try:
                {"info": check_info, "summary": check_summary, "split": check_split,
                 "contains": check_contains}[rec["type"]](rec, problems)
            except ValueError as err:
                problems.append(f"{rec}: python refuses it: {err}")
    for problem in problems[:20]:
        print(problem[:400])
    print(f"checked {count}")


main()
