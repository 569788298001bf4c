/*
 * Tests of the request reader and of the check that chunked is the last transfer coding, run on
 * strings without a socket. readFrom hands a reader the bytes it has not yet used until the
 * request is done, an error is set or nothing more is taken. The tests then look at the error, the
 * parsed head and the number of bytes used, which tells whether the reader stopped exactly where
 * the request ended.
 */
#include "net-http-server-request.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace ambertrove;

namespace {

struct Read {
    boost::system::error_code Error;
    std::size_t Used = 0; // bytes the request took
};

// Feeds bytes to the reader as a connection would: all that has arrived, again and again.
Read readFrom(HttpRequestReader& reader, const std::string& bytes) {
    Read read;
    // Used moves on by what put took, so bytes beyond a finished request stay uncounted. A put
    // that takes nothing ends the loop, which would otherwise offer the same bytes forever.
    while (read.Used < bytes.size() && !reader.is_done()) {
        const std::size_t more = reader.put(
            boost::asio::buffer(bytes.data() + read.Used, bytes.size() - read.Used), read.Error);
        read.Used += more;
        if (read.Error || more == 0) {
            break;
        }
    }
    return read;
}

TEST(ChunkedLast, OnlyASingleFinalChunkedFramesABody) {
    const std::pair<const char*, bool> cases[] = {
        {"chunked", true},           {"gzip, chunked", true}, {" Chunked ", true},
        {"gzip,,chunked", true},     {"xchunked", false},     {"chunked, identity", false},
        {"chunked, chunked", false}, {"identity", false},     {"", false},
    };
    for (const auto& [codings, framed] : cases) {
        EXPECT_EQ(chunkedLast(codings), framed) << '"' << codings << '"';
    }
}

TEST(HttpRequestReader, KeepsFieldsLongerThanBeastsOwn) {
    // Beast's field store holds values up to 64 KiB; the header may be larger in all.
    const std::string value(70000, 'a');
    // The list comes to 112,593 bytes, from 0-0 up to 29997-29997, so it too is past 64 KiB, while
    // the whole header stays well below the reader's limit of 1 << 20.
    std::string ranges = "bytes=0-0";
    for (int i = 1; i < 10000; ++i) {
        ranges += "," + std::to_string(i * 3) + "-" + std::to_string(i * 3);
    }
    HttpRequestReader reader(1 << 20, 1 << 20);
    const std::string request =
        "GET /a HTTP/1.1\r\nHost: x\r\nX: " + value + "\r\nRange: " + ranges + "\r\n\r\n";
    const Read read = readFrom(reader, request);
    ASSERT_FALSE(read.Error) << read.Error.message();
    ASSERT_TRUE(reader.is_done());
    EXPECT_EQ(reader.head().Target, "/a");
    ASSERT_NE(reader.head().find(http::field::range), nullptr);
    EXPECT_EQ(*reader.head().find(http::field::range), ranges);
    EXPECT_EQ(reader.head().Fields.at(1).NameText, "X");
    EXPECT_EQ(reader.head().Fields.at(1).Value, value);
    EXPECT_TRUE(reader.keepAlive());

    // The first argument bounds the header: the same request, of over 180,000 bytes, must fail at
    // 1000.
    HttpRequestReader small(1000, 1 << 20);
    EXPECT_EQ(readFrom(small, request).Error, http::error::header_limit);
}

TEST(HttpRequestReader, FramingThatCouldBeReadTwoWaysIsRefused) {
    const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* Head;
        bool Refused;
        bool KeepAlive;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n", true, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n\r\n", true, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n",
         false, true},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", true, false},
        // HTTP/1.0 has no transfer codings: read, but the connection may not go on.
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, false},
        {"POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: xchunked\r\n\r\n", false,
         false},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", false, true},
    };
    for (const Case& c : cases) {
        HttpRequestReader reader(1 << 20, 1 << 20);
        const std::string head = c.Head;
        // With a second request right behind, a reader that misjudged the end of the body would
        // show it in Used: the chunked cases must stop after the last chunk, neither before it nor
        // inside /next.
        const Read read = readFrom(reader, head + next);
        if (c.Refused) {
            EXPECT_TRUE(read.Error) << head;
            continue;
        }
        ASSERT_FALSE(read.Error) << head << read.Error.message();
        EXPECT_TRUE(reader.is_done()) << head;
        EXPECT_EQ(read.Used, head.size()) << head; // the body, and no more, was taken
        EXPECT_EQ(reader.keepAlive(), c.KeepAlive) << head;
    }
}

} // namespace
