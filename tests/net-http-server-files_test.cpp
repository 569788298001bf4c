/*
 * Checks how HTTP requests for files are answered, by calling the handler directly without a
 * socket. The fixture builds a new directory tree for each of its tests, ask() turns a target and
 * header fields into a reply, and small helpers reduce that reply to a status, a header value or
 * the body bytes. The files are real, so the tests on dates, kept copies and permissions depend on
 * what the file system reports. Path cleaning, date parsing and content types by name are also
 * tested on their own.
 */
#include "net-http-server-files.hpp"

#include "support/test-support.hpp"

#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace ambertrove;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// "0123456789" ten times: any range of it says where it came from.
std::string digits() {
    std::string out;
    for (int i = 0; i < 100; ++i) {
        // Byte n holds the digit n % 10, so bytes 12 to 14 must read "234".
        out += char('0' + i % 10);
    }
    return out;
}

// Legal Linux file names with characters that mean something in HTML or in a URL, or that need
// escaping there. A listing that left one raw would break its markup or link to another file.
const std::vector<std::string> hostileNames = {"a<b>",  "x&y",  "q\"uote",    "hash#1",
                                               "what?", "100%", "with space", "apo'strophe"};

// A served directory beside a file that must never be reachable from it.
class FileHandler : public testing::Test {
protected:
    // Runs before each test of the fixture, so a test may change or delete files without
    // disturbing the others.
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        base = fs::path(temp.path().toStdString());
        root = base / "root";
        // Sits one level above the served root, exactly where a single surviving ".." would lead.
        writeFile(base / "outside.txt", "SECRET");
        writeFile(root / "hello.txt", "Hello, world!\n");
        writeFile(root / "digits.bin", digits());
        writeFile(root / "empty", "");
        writeFile(root / "page.html", "<p>hi</p>");
        writeFile(root / "notes", "plain words in a file without extension\n");
        // The length is passed because the literal starts with a zero byte; without it the string
        // would end there and the file would be empty.
        writeFile(root / "blob", std::string("\x00\x01\x02\xff\xfe binary", 12));
        writeFile(root / "picture.dat", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        writeFile(root / "with space.txt", "spaced");
        writeFile(root / "sub" / "index.html", "<h1>index</h1>");
        writeFile(root / "sub" / "other.txt", "other");
        // Stays empty, and has a space in its name so that redirects to it must keep the escape.
        fs::create_directories(root / "my dir");
        for (const std::string& name : hostileNames) {
            writeFile(root / "list" / name, "x");
        }
        fs::create_directories(root / "list" / "d#ir");
        // In byte order an upper-case "B" sorts before a lower-case "a", which tells this order
        // from an alphabetical one.
        writeFile(root / "list" / "B-upper", "x");
        fs::create_symlink(root / "sub", root / "list" / "link-to-dir");
    }

    // The target goes in exactly as written, so each test controls its own escapes. Fields come in
    // a map, so a request carries at most one value per name. The request ends with this call, so
    // the reply must not point into it.
    HttpReply ask(const std::string& target, std::map<http::field, std::string> fields = {},
                  http::verb method = http::verb::get) {
        // Beast writes HTTP/1.1 as 11.
        http::request<http::string_body> request(method, target, 11);
        for (const auto& [field, value] : fields) {
            request.set(field, value);
        }
        return handleFileRequest(request, root.string());
    }

    QTemporaryDir temp;
    fs::path base;
    fs::path root;
};

// A missing header gives "(none)", which keeps it apart from a header that is present but empty.
std::string field(const HttpReply& reply, http::field name) {
    const auto found = reply.Head.find(name);
    return found == reply.Head.end() ? "(none)" : std::string(found->value());
}

// The bytes the reply's body would put on the wire.
std::string bodyOf(const HttpReply& reply) {
    std::string out;
    // A piece is its text followed by an optional span of the file. The span comes from Content
    // when the reply holds the file in memory, otherwise from the open descriptor. A Length of 0
    // means text alone, and then neither source is touched.
    for (const BodyPiece& piece : reply.Body) {
        out += piece.Text;
        if (piece.Length > 0 && reply.Content != nullptr) {
            out += reply.Content->substr(piece.Offset, piece.Length);
        } else if (piece.Length > 0) {
            std::string part(piece.Length, '\0');
            // pread takes its own offset, so pieces can be read in any order without moving the
            // descriptor's position. A short read fails the check instead of passing as zero
            // bytes.
            EXPECT_EQ(::pread(reply.File->fd(), part.data(), part.size(), off_t(piece.Offset)),
                      ssize_t(part.size()));
            out += part;
        }
    }
    return out;
}

int status(const HttpReply& reply) { return reply.Head.result_int(); }

// Whole seconds only, because HTTP dates carry nothing finer.
std::int64_t modifiedAt(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mtim.tv_sec;
}

TEST(RequestPath, DecodesAndCleans) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"},
        {"/a/b", "/a/b"},
        {"/a/b/", "/a/b"},
        {"/a%20b", "/a b"},
        {"/a//b///c", "/a/b/c"},
        {"/./a/./b/.", "/a/b"},
        {"/a/../b", "/b"},
        {"/../../x", "/x"},
        {"/a/b/../../../x", "/x"},
        {"/%2e%2e/x", "/x"},
        {"/..%2f..%2fx", "/x"},
        {"/a%2Fb", "/a/b"},
        {"..", "/"},
        {"x/y?query=/../z", "/x/y"},
        {"http://host:8080/p/q?r", "/p/q"},
        {"/..\\..\\x", "/..\\..\\x"}, // a backslash is a plain byte of a name here
    };
    // Decoding has to come before cleaning: "/..%2f..%2fx" shows its ".." steps only once "%2f"
    // has become "/". In "/a/b/../../../x" the first two steps remove b and a, and the third finds
    // nothing left to remove, so the result is "/x".
    for (const auto& [target, clean] : cases) {
        const auto decoded = decodeRequestPath(target);
        ASSERT_TRUE(decoded) << target;
        EXPECT_EQ(cleanRequestPath(*decoded), clean) << target;
    }
    // Escapes that are cut short or hold non-hex digits are refused, and so is "%00": it is well
    // formed, but a zero byte would end the path early in a system call.
    for (const std::string bad : {"/%", "/%4", "/%zz", "/a%00b", "/%G1"}) {
        EXPECT_FALSE(decodeRequestPath(bad)) << bad;
    }
}

TEST_F(FileHandler, NoSpellingOfDotDotLeavesTheDirectory) {
    const std::vector<std::string> corpus = {
        "/../outside.txt",
        "/..%2foutside.txt",
        "/%2e%2e/outside.txt",
        "/%2E%2E%2Foutside.txt",
        "/.%2e/outside.txt",
        "/sub/../../outside.txt",
        "/sub/%2e%2e/%2e%2e/outside.txt",
        "//../outside.txt",
        "/..//..//outside.txt",
        "/..\\outside.txt",
        "/..%5coutside.txt",
        "/%5c..%5coutside.txt",
        "/%00../outside.txt",
        "/..%00/outside.txt",
        "/%c0%ae%c0%ae/outside.txt",
        "/%c0%2e%c0%2e/outside.txt",
        "/%e0%80%ae%e0%80%ae/outside.txt",
        "..%2F..%2Foutside.txt",
        "../outside.txt",
        "http://x/../outside.txt",
    };
    for (const std::string& target : corpus) {
        const HttpReply reply = ask(target);
        // Both answers are right, depending on the spelling. "/sub/../../outside.txt" cleans to
        // "/outside.txt", which is then looked for inside the root and not found, giving 404; a
        // target with "%00" cannot be decoded and gives 400.
        EXPECT_TRUE(status(reply) == 400 || status(reply) == 404) << target << " " << status(reply);
        EXPECT_EQ(bodyOf(reply).find("SECRET"), std::string::npos) << target;
    }
}

TEST_F(FileHandler, RedirectsUseRelativeLocations) {
    struct Case {
        std::string target;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"/sub", "sub/"},
        {"/sub?x=1&y=2", "sub/?x=1&y=2"},
        {"/my%20dir", "my%20dir/"},
        {"/hello.txt/", "../hello.txt"},
        {"/hello.txt//", "../../hello.txt"},
        {"/sub/other.txt/", "../other.txt"},
        {"/sub/index.html", "./"},
        {"/index.html", "./"},
        {"/sub/index.html?v=2", "./?v=2"},
    };
    // The client resolves each location against the address it asked for, so the number of "../"
    // must match the trailing slashes. From "/hello.txt//" two steps up are needed to reach
    // "/hello.txt". "/index.html" redirects although the root holds no such file, so the name
    // alone decides.
    for (const Case& c : cases) {
        const HttpReply reply = ask(c.target);
        EXPECT_EQ(status(reply), 301) << c.target;
        EXPECT_EQ(field(reply, http::field::location), c.location) << c.target;
    }
}

TEST_F(FileHandler, DirectoryWithIndexServesIt) {
    // With the final slash in place no redirect is due, and the index file takes the place of a
    // listing.
    const HttpReply reply = ask("/sub/");
    EXPECT_EQ(status(reply), 200);
    EXPECT_EQ(bodyOf(reply), "<h1>index</h1>");
    EXPECT_EQ(field(reply, http::field::content_type), "text/html; charset=utf-8");
    EXPECT_EQ(field(reply, http::field::content_length), "14");
}

TEST_F(FileHandler, ContentTypesFromNamesAndContents) {
    const std::vector<std::pair<std::string, std::string>> byName = {
        {"page.html", "text/html; charset=utf-8"},
        {"PAGE.HTM", "text/html; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"mod.mjs", "text/javascript; charset=utf-8"},
        {"data.json", "application/json"},
        {"logo.svg", "image/svg+xml"},
        {"code.wasm", "application/wasm"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {"photo.png", "image/png"},
        {"photo.JPG", "image/jpeg"},
        {"doc.pdf", "application/pdf"},
        {"archive.tar.gz", "application/x-compressed-tar"},
        {"main.cpp", "text/x-c++src; charset=utf-8"},
    };
    for (const auto& [name, type] : byName) {
        // The contents argument is plain words throughout, so a type such as image/png can only
        // come from the name. Upper-case extensions must count the same as lower-case ones.
        EXPECT_EQ(contentTypeFor(name, "not looked at"), type) << name;
    }
    // Names that say nothing: the first bytes decide.
    EXPECT_EQ(field(ask("/notes"), http::field::content_type), "text/plain; charset=utf-8");
    // The zero and other non-text bytes in this file rule out text/plain.
    EXPECT_EQ(field(ask("/blob"), http::field::content_type), "application/octet-stream");
    EXPECT_EQ(field(ask("/picture.dat"), http::field::content_type), "image/png");
    // An empty file has no bytes to judge by and counts as text.
    EXPECT_EQ(field(ask("/empty"), http::field::content_type), "text/plain; charset=utf-8");
}

TEST_F(FileHandler, WholeFileCarriesLengthDateAndRanges) {
    const HttpReply reply = ask("/hello.txt");
    EXPECT_EQ(status(reply), 200);
    EXPECT_EQ(bodyOf(reply), "Hello, world!\n");
    EXPECT_EQ(field(reply, http::field::content_length), "14");
    EXPECT_EQ(field(reply, http::field::accept_ranges), "bytes");
    // The expected date is read back from the disk, so the check does not depend on when the file
    // was written.
    EXPECT_EQ(field(reply, http::field::last_modified), httpDate(modifiedAt(root / "hello.txt")));
    EXPECT_TRUE(field(reply, http::field::last_modified).ends_with(" GMT"));
}

TEST_F(FileHandler, ByteRanges) {
    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        std::string body;
    };
    const std::string all = digits();
    // Both ends of a range are included, so 0-9 is ten bytes. "-3" asks for the last three: 100 -
    // 3 = 97, hence 97-99. A suffix or end beyond the file is cut to fit and still gives 206. A
    // range that starts past the end, runs backwards or is not a number gives 416, while an empty
    // list or another unit is ignored and the whole file is sent.
    const std::vector<Case> cases = {
        {"bytes=0-9", 206, "bytes 0-9/100", "0123456789"},
        {"bytes=0-0", 206, "bytes 0-0/100", "0"},
        {"bytes=95-", 206, "bytes 95-99/100", "56789"},
        {"bytes=-3", 206, "bytes 97-99/100", "789"},
        {"bytes=-500", 206, "bytes 0-99/100", all},
        {"bytes=90-1000", 206, "bytes 90-99/100", "0123456789"},
        {"bytes= 3-4 ", 206, "bytes 3-4/100", "34"},
        {"bytes=100-", 416, "bytes */100", ""},
        {"bytes=200-300", 416, "bytes */100", ""},
        {"bytes=-0", 416, "bytes */100", ""},
        {"bytes=5-2", 416, "bytes */100", ""},
        {"bytes=x-y", 416, "bytes */100", ""},
        {"bytes=", 200, "(none)", all},
        {"lines=1-2", 200, "(none)", all},
        {"bytes=0-99,0-99", 200, "(none)", all}, // more than the file: sent once instead
    };
    for (const Case& c : cases) {
        const HttpReply reply = ask("/digits.bin", {{http::field::range, c.range}});
        EXPECT_EQ(status(reply), c.status) << c.range;
        EXPECT_EQ(field(reply, http::field::content_range), c.contentRange) << c.range;
        // The text sent with a 416 is left open; only its status and Content-Range are fixed.
        if (c.status != 416) {
            EXPECT_EQ(bodyOf(reply), c.body) << c.range;
            EXPECT_EQ(field(reply, http::field::content_length), std::to_string(c.body.size()))
                << c.range;
        }
    }
}

TEST_F(FileHandler, SeveralRangesAreMultipart) {
    // The list mixes a closed range, one after a space and a suffix; the parts must come back in
    // the order asked.
    const HttpReply reply = ask("/digits.bin", {{http::field::range, "bytes=0-1, 12-14,-2"}});
    ASSERT_EQ(status(reply), 206);
    const std::string type = field(reply, http::field::content_type);
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    // The boundary is taken from the reply, since the test cannot know it beforehand.
    const std::string boundary = type.substr(type.find('=') + 1);
    // Each part has its own headers, a blank line and then its bytes. The line break before the
    // next boundary belongs to the boundary, not to the data. "-2" of 100 bytes becomes 98-99,
    // which reads "89".
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Range: bytes 0-1/100\r\n\r\n01\r\n--" +
                                 boundary +
                                 "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Range: bytes 12-14/100\r\n\r\n234\r\n--" +
                                 boundary +
                                 "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Range: bytes 98-99/100\r\n\r\n89\r\n--" +
                                 boundary + "--\r\n";
    EXPECT_EQ(bodyOf(reply), expected);
    // The length covers the boundaries and part headers too, not just the seven bytes of file
    // data.
    EXPECT_EQ(field(reply, http::field::content_length), std::to_string(expected.size()));
}

TEST_F(FileHandler, ConditionsOnTheModificationTime) {
    const auto modified = modifiedAt(root / "digits.bin");
    const std::string now = httpDate(modified);
    const std::string before = httpDate(modified - 60);
    const std::string after = httpDate(modified + 60);
    struct Case {
        http::field name;
        std::string value;
        int status;
    };
    // An equal time counts as unmodified, so "now" gives 304 for the first condition and 200 for
    // the second. A value that is no date is ignored, and the file is sent as if the field were
    // missing.
    const std::vector<Case> cases = {
        {http::field::if_modified_since, now, 304},
        {http::field::if_modified_since, after, 304},
        {http::field::if_modified_since, before, 200},
        {http::field::if_modified_since, "not a date", 200},
        {http::field::if_unmodified_since, now, 200},
        {http::field::if_unmodified_since, after, 200},
        {http::field::if_unmodified_since, before, 412},
        {http::field::if_unmodified_since, "garbage", 200},
    };
    for (const Case& c : cases) {
        const HttpReply reply = ask("/digits.bin", {{c.name, c.value}});
        EXPECT_EQ(status(reply), c.status) << c.value;
        // A 304 tells the client to use its own copy, so it has no body and no length, but still
        // names the date.
        if (c.status == 304) {
            EXPECT_TRUE(reply.Body.empty());
            EXPECT_EQ(field(reply, http::field::content_length), "(none)");
            EXPECT_EQ(field(reply, http::field::last_modified), now);
        }
    }

    // If-Range: the range only while the file is as the client saw it.
    const auto matching =
        ask("/digits.bin", {{http::field::range, "bytes=0-4"}, {http::field::if_range, now}});
    EXPECT_EQ(status(matching), 206);
    EXPECT_EQ(bodyOf(matching), "01234");
    // An older date or an entity tag does not match, and then the range is dropped rather than the
    // request refused. The client gets the whole file with 200 and cannot join a new piece to an
    // old copy.
    for (const std::string& stale : {before, std::string("\"some-etag\"")}) {
        const auto old =
            ask("/digits.bin", {{http::field::range, "bytes=0-4"}, {http::field::if_range, stale}});
        EXPECT_EQ(status(old), 200) << stale;
        EXPECT_EQ(bodyOf(old), digits()) << stale;
    }
}

TEST(HttpDates, ParseTheThreeForms) {
    // The three spellings name the same second: the current form, one with a two-digit year, where
    // 94 means 1994, and the C asctime form, which pads a one-digit day with a space.
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    // An hour of 25, an unknown month and a zone other than GMT each spoil a date that is
    // otherwise well formed. The answer -1 stands for no date.
    for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 25:49:37 GMT",
                            "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 CET"}) {
        EXPECT_EQ(parseHttpDate(bad), -1) << bad;
    }
}

TEST_F(FileHandler, HeadGivesTheHeadersWithoutBody) {
    // A plain file, a generated listing and a directory with an index. For the listing, HEAD has
    // to know the length of a page that it does not send.
    for (const std::string target : {"/hello.txt", "/list/", "/sub/"}) {
        const HttpReply get = ask(target);
        const HttpReply head = ask(target, {}, http::verb::head);
        EXPECT_EQ(status(head), 200) << target;
        EXPECT_TRUE(head.Body.empty()) << target;
        EXPECT_EQ(field(head, http::field::content_length), field(get, http::field::content_length))
            << target;
        EXPECT_EQ(field(head, http::field::content_type), field(get, http::field::content_type))
            << target;
    }
}

TEST_F(FileHandler, ListingEscapesHostileNames) {
    const HttpReply reply = ask("/list/");
    ASSERT_EQ(status(reply), 200);
    EXPECT_EQ(field(reply, http::field::content_type), "text/html; charset=utf-8");
    const std::string body = bodyOf(reply);
    const auto start = body.find("<pre>\n");
    const auto end = body.find("</pre>");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // The way up first, then sorted by name (bytes), directories (and links to them) with a
    // final "/".
    EXPECT_EQ(body.substr(start + 6, end - start - 6),
              "<a href=\"../\">../</a>\n"
              "<a href=\"100%25\">100%</a>\n"
              "<a href=\"B-upper\">B-upper</a>\n"
              "<a href=\"a%3Cb%3E\">a&lt;b&gt;</a>\n"
              "<a href=\"apo%27strophe\">apo&#39;strophe</a>\n"
              "<a href=\"d%23ir/\">d#ir/</a>\n"
              "<a href=\"hash%231\">hash#1</a>\n"
              "<a href=\"link-to-dir/\">link-to-dir/</a>\n"
              "<a href=\"q%22uote\">q&#34;uote</a>\n"
              "<a href=\"what%3F\">what?</a>\n"
              "<a href=\"with%20space\">with space</a>\n"
              "<a href=\"x%26y\">x&amp;y</a>\n");
    // Every link leads back to its file.
    for (const std::string& name : hostileNames) {
        // Escaping and decoding must cancel out: "100%" is asked for as "100%25" and has to find
        // the file again.
        const HttpReply file = ask("/list/" + escapeUrlSegment(name));
        EXPECT_EQ(status(file), 200) << name;
        EXPECT_EQ(bodyOf(file), "x") << name;
    }
}

TEST_F(FileHandler, ListingsLeadUpAndSayWhenAFolderIsEmpty) {
    // Cuts out the entries between the pre tags, so the checks do not depend on the rest of the
    // page.
    const auto inPre = [](const HttpReply& reply) {
        const std::string body = bodyOf(reply);
        const auto start = body.find("<pre>\n") + 6;
        return body.substr(start, body.find("</pre>") - start);
    };
    // The served root has no way up, wherever it lies.
    const std::string top = inPre(ask("/"));
    EXPECT_TRUE(top.starts_with("<a href=\"blob\">blob</a>\n")) << top;
    // This path cleans to "/", so it must list like the root, without a way up; the cleaned path
    // decides, not the spelling.
    EXPECT_EQ(inPre(ask("/./my%20dir/../")), top);
    fs::create_directories(root / "my dir" / "deeper");
    EXPECT_EQ(inPre(ask("/my%20dir/")),
              "<a href=\"../\">../</a>\n<a href=\"deeper/\">deeper/</a>\n");
    EXPECT_EQ(inPre(ask("/my%20dir/deeper/")), "<a href=\"../\">../</a>\nThis folder is empty.\n");
    EXPECT_EQ(inPre(ask("/my%20dir/deeper/../../")), top);

    // Here the empty directory is itself the root, so the note stands alone, without a link up.
    const fs::path bare = base / "bare";
    fs::create_directories(bare);
    http::request<http::string_body> request(http::verb::get, "/", 11);
    EXPECT_EQ(inPre(handleFileRequest(request, bare.string())), "This folder is empty.\n");
}

TEST_F(FileHandler, ListingFollowsChangesToTheDirectory) {
    // Listings of directories left alone for a while are kept; a change must still show.
    writeFile(root / "still" / "first", "1");
    // Takes the later of the modification and status change times, in whole seconds.
    const auto changed = [&] {
        struct stat info {};
        ::stat((root / "still").c_str(), &info);
        return std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec);
    };
    // A directory changed in second 100 passes this wait once the clock shows 102. Without the
    // wait the listing might be too recent to be kept, and the test would not reach the case it is
    // for.
    ASSERT_TRUE(
        waitUntil([&] { return std::time(nullptr) > changed() + 1; }, std::chrono::seconds(4)));
    // Asks twice before the change, so that a kept listing has had the chance to be stored and
    // used.
    EXPECT_EQ(bodyOf(ask("/still/")).find("second"), std::string::npos);
    EXPECT_NE(bodyOf(ask("/still/")).find(">first</a>"), std::string::npos);
    writeFile(root / "still" / "second", "2");
    EXPECT_NE(bodyOf(ask("/still/")).find(">second</a>"), std::string::npos);
    fs::remove(root / "still" / "first");
    EXPECT_EQ(bodyOf(ask("/still/")).find(">first</a>"), std::string::npos);
}

TEST_F(FileHandler, SmallFilesFollowEveryChange) {
    // Small files left alone for a while are kept in memory; a change must still show at once.
    const fs::path file = root / "kept.txt";
    writeFile(file, "first version");
    // Waits until the file is old enough to be kept, as in the listing test above.
    ASSERT_TRUE(waitUntil([&] { return std::time(nullptr) > modifiedAt(file) + 1; },
                          std::chrono::seconds(4)));
    EXPECT_EQ(bodyOf(ask("/kept.txt")), "first version");
    // A range must be cut correctly from a file held in memory as well.
    EXPECT_EQ(bodyOf(ask("/kept.txt", {{http::field::range, "bytes=0-4"}})), "first");
    writeFile(file, "other version"); // the same size
    // Both versions are 13 bytes long, so the size cannot give the change away.
    EXPECT_EQ(bodyOf(ask("/kept.txt")), "other version");
    fs::remove(file);
    // A copy in memory must not outlive its file.
    EXPECT_EQ(status(ask("/kept.txt")), 404);
}

TEST_F(FileHandler, MissingForbiddenAndOtherMethods) {
    const HttpReply missing = ask("/no/such/file");
    EXPECT_EQ(status(missing), 404);
    EXPECT_EQ(bodyOf(missing), "404 page not found\n");
    EXPECT_EQ(field(missing, http::field::content_type), "text/plain; charset=utf-8");
    // Treating a file as a directory finds nothing, which is a 404 like any other missing path.
    EXPECT_EQ(status(ask("/hello.txt/more")), 404);

    for (const http::verb method : {http::verb::post, http::verb::put, http::verb::delete_,
                                    http::verb::options, http::verb::patch}) {
        const HttpReply reply = ask("/hello.txt", {}, method);
        EXPECT_EQ(status(reply), 405);
        // A 405 has to say which methods are allowed.
        EXPECT_EQ(field(reply, http::field::allow), "GET, HEAD");
    }

    EXPECT_EQ(status(ask("/bad%zzescape")), 400);

    // A served directory that does not exist answers 404 everywhere.
    http::request<http::string_body> request(http::verb::get, "/", 11);
    EXPECT_EQ(handleFileRequest(request, (base / "gone").string()).Head.result_int(), 404);
}

// Drops the calling thread's power to read what its mode bits forbid (root's
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH); capabilities belong to threads on Linux.
bool dropReadOverride() {
    // The pid 0 means the calling thread. Version 3 of the interface splits the capability sets
    // into 32-bit words, which is why data has two elements.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // Reads the present sets first, so that the write below changes only the two chosen bits.
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // cap / 32 picks the word and cap % 32 the bit. CAP_DAC_OVERRIDE is 1 and
        // CAP_DAC_READ_SEARCH is 2, so bits 1 and 2 of the first word are cleared. Only the
        // effective set is changed.
        data[cap / 32].effective &= ~(1U << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(FileHandler, UnreadableFileAndDirectoryAre403) {
    writeFile(root / "secret.txt", "hidden");
    fs::create_directories(root / "closed");
    ::chmod((root / "secret.txt").c_str(), 0);
    ::chmod((root / "closed").c_str(), 0);
    // Stays empty if the thread gives up, which is how the test learns that it has to skip.
    // GTEST_SKIP inside the lambda would only leave the lambda.
    std::vector<int> statuses;
    std::string body;
    // As root, on a thread that has given up reading past the mode bits.
    std::thread([&] {
        // Other users are bound by the mode bits already and have nothing to drop. The loss ends
        // with the thread, so the test's own thread keeps its rights.
        if (::geteuid() == 0 && !dropReadOverride()) {
            return;
        }
        statuses = {status(ask("/secret.txt")), status(ask("/closed/"))};
        body = bodyOf(ask("/secret.txt"));
    }).join();
    ::chmod((root / "closed").c_str(), 0755);
    // The directory has its mode back by now, so the temporary tree can be listed and removed at
    // the end.
    if (statuses.empty()) {
        GTEST_SKIP() << "cannot drop root's read override";
    }
    EXPECT_EQ(statuses, (std::vector<int>{403, 403}));
    EXPECT_EQ(body, "403 Forbidden\n");
}

} // namespace
