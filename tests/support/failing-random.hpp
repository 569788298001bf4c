#pragma once
// Makes OpenSSL's random source fail while an instance lives, so tests can see how a page
// copes with RAND_bytes reporting an error.

namespace testing_support {

class FailingRandom {
public:
    FailingRandom();
    ~FailingRandom();
    FailingRandom(const FailingRandom&) = delete;
    FailingRandom& operator=(const FailingRandom&) = delete;

private:
    const void* m_previous;
};

} // namespace testing_support
