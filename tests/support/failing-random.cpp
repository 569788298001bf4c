// The replaceable random method is deprecated but still honoured by RAND_bytes; it is the one
// way to make the real source fail on purpose.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "failing-random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace testing_support {
namespace {

int failBytes(unsigned char*, int) {
    ERR_raise_data(ERR_LIB_RAND, RAND_R_ERROR_RETRIEVING_ENTROPY, "made to fail by the test");
    return 0;
}

int failStatus() { return 0; }

const RAND_METHOD kFailing = {nullptr, failBytes, nullptr, nullptr, failBytes, failStatus};

} // namespace

FailingRandom::FailingRandom() : m_previous(RAND_get_rand_method()) {
    RAND_set_rand_method(&kFailing);
}

FailingRandom::~FailingRandom() {
    RAND_set_rand_method(static_cast<const RAND_METHOD*>(m_previous));
    ERR_clear_error();
}

} // namespace testing_support
