/*
 * Builds the table entry that looks up DNS records. The callback normalises the protocol, the
 * record type and the name, then either prints the page's message text through dnsLookupText or
 * builds one JSON document through lookupJson. The JSON path encodes one query per type, exchanges
 * them all in one call, and decodes each reply with ldns into name, ttl, class, type and data
 * fields. Codes, queries and replies are tied together only by their index, so their order must
 * stay the same throughout.
 */
#include "cli-dns-client.hpp"

#include "ascii.hpp"
#include "cli-args.hpp"
#include "net-dns-client-exchange.hpp"
#include "net-dns-client.hpp"
#include "net-dns-message.hpp"

#include <QString>

#include <boost/json.hpp>
#include <ldns/ldns.h>

#include <memory>

namespace ambertrove {
namespace {

namespace json = boost::json;

// Gives a record field as text. ldns allocates the string it returns, so it is copied and then
// freed here; a null field or a failed conversion becomes an empty string.
std::string rdfText(const ldns_rdf* rdf) {
    char* text = rdf != nullptr ? ldns_rdf2str(rdf) : nullptr;
    std::string out = text != nullptr ? text : "";
    LDNS_FREE(text);
    return out;
}

// The records of one section of a reply, each with its fields.
json::array sectionRecords(const ldns_rr_list* list) {
    json::array records;
    // A null list ends the loop at once and gives an empty array, so callers need not test the
    // section first.
    for (std::size_t i = 0; list != nullptr && i < ldns_rr_list_rr_count(list); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(list, i);
        std::string data;
        for (std::size_t k = 0; k < ldns_rr_rd_count(rr); ++k) {
            // Fields are joined by single spaces: an MX record with preference 10 and host
            // mail.example.com. becomes "10 mail.example.com.".
            data += (k > 0 ? " " : "") + rdfText(ldns_rr_rdf(rr, k));
        }
        // A class other than IN is written as its number in text, so the value is a string either
        // way: class 3 becomes "3".
        records.push_back(json::object{{"name", rdfText(ldns_rr_owner(rr))},
                                       {"ttl", ldns_rr_ttl(rr)},
                                       {"class", ldns_rr_get_class(rr) == LDNS_RR_CLASS_IN
                                                     ? "IN"
                                                     : std::to_string(ldns_rr_get_class(rr))},
                                       {"type", dnsTypeName(ldns_rr_get_type(rr))},
                                       {"data", data}});
    }
    return records;
}

// One lookup per type as one JSON document: for each type its status and records, or the
// error of its exchange.
int lookupJson(const std::string& server, DnsTransport transport, const std::string& name,
               const std::string& type) {
    std::vector<std::uint16_t> codes;
    if (type == "(ALL)") {
        for (const auto& entry : dnsTypeTable()) {
            codes.push_back(entry.Code);
        }
    } else {
        // Dereferenced without a test, so the caller must pass "(ALL)" or a name that dnsTypeCode
        // knows. The command's callback checks this before it calls.
        codes.push_back(*dnsTypeCode(type));
    }
    std::vector<std::vector<std::uint8_t>> queries;
    for (const auto code : codes) {
        auto query = dnsQuery(dnsRandomId(), name, code);
        // The queries are all built before the first is sent, so a name that cannot be encoded
        // fails the whole command without any traffic.
        if (!query) {
            return workFailed("dns-client", query.error());
        }
        queries.push_back(std::move(*query));
    }
    const std::vector<DnsReply> replies = dnsExchangeAll(server, transport, queries);
    json::array lookups;
    bool anyReply = false;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        json::object lookup{{"type", dnsTypeName(codes[i])}};
        const DnsReply& reply = replies[i];
        // Allocated by a successful decode and freed in that branch alone; the error branches own
        // no packet.
        ldns_pkt* packet = nullptr;
        if (!reply) {
            lookup["error"] = reply.error();
        } else if (ldns_wire2pkt(&packet, reply->data(), reply->size()) != LDNS_STATUS_OK) {
            lookup["error"] = "the reply cannot be decoded";
        } else {
            // Set for any decoded reply, even one whose status is an error such as NXDOMAIN: the
            // server did answer.
            anyReply = true;
            char* rcode = ldns_pkt_rcode2str(ldns_pkt_get_rcode(packet));
            lookup["status"] = rcode != nullptr ? rcode : "";
            LDNS_FREE(rcode);
            lookup["truncated"] = ldns_pkt_tc(packet);
            lookup["answer"] = sectionRecords(ldns_pkt_answer(packet));
            lookup["authority"] = sectionRecords(ldns_pkt_authority(packet));
            lookup["additional"] = sectionRecords(ldns_pkt_additional(packet));
            // The section lists belong to the packet, so it is freed only after their records have
            // been copied into the JSON values.
            ldns_pkt_free(packet);
        }
        // Only the types that failed or had answers, as the text does for "(ALL)".
        if (codes.size() == 1 || lookup.contains("error") || !lookup["answer"].as_array().empty()) {
            // A lookup with an error has no "answer" key, which is why the error is tested first.
            // With "(ALL)", a decoded reply without answers is dropped but still counts as a
            // reply, so the document can have an empty "lookups" array and status 0.
            lookups.push_back(std::move(lookup));
        }
    }
    const json::object document{{"name", name},
                                {"server", server},
                                {"protocol", dnsTransportName(transport)},
                                {"lookups", std::move(lookups)}};
    // The command fails only when no reply could be decoded. One failed type among answered ones
    // stays in the document as its "error", with status 0. The message is the first type's
    // exchange error, or the general text if that type's reply did arrive.
    if (!anyReply) {
        return workFailed("dns-client", replies.front() ? std::string("no reply could be decoded")
                                                        : replies.front().error());
    }
    writeOut(json::serialize(document) + "\n");
    return kExitOk;
}

} // namespace

ToolCommand dnsClientCommand() {
    ToolCommand command;
    command.id = "dns-client";
    command.usage =
        R"usage(Usage: ambertrove dns-client [--server S] [--protocol P] NAME [TYPE | ALL]
Looks a name up as the DNS lookup page's "Send" does and prints the replies in the page's
message text.

Options:
  -s, --server S     the server, host:port (default 8.8.8.8:53, as on the page)
  -p, --protocol P   UDP, TCP (default, as on the page) or TCP-TLS (DNS over TLS)
      --json         the replies as one JSON document (keys in the README)
      --help         show this help

TYPE is a record type (A, AAAA, CNAME, MX, NS, PTR, TXT, SOA, ANY, ...) or ALL (default, the
page's "(ALL)": one block per type that has answers). A leading http:// or https:// and a
trailing "/" are dropped from NAME, as the page does. Exits with status 1 when no reply came.

Example:
  ambertrove dns-client --server 127.0.0.1:5353 --protocol UDP example.com MX
)usage";
    command.run = [](const std::vector<std::string>& args) {
        // --json takes no value and has no short letter, hence the 0.
        const auto parsed =
            parseArgs(args, {{"server", 's', true}, {"protocol", 'p', true}, {"json", 0, false}});
        if (!parsed) {
            return usageError("dns-client", parsed.error());
        }
        const auto& pos = parsed->positional;
        if (pos.empty() || pos.size() > 2) {
            return usageError("dns-client", pos.empty() ? "missing NAME" : "too many arguments");
        }
        // Upper-cased first, so "udp" and "tcp-tls" are accepted too, and an error message shows
        // the upper-cased form.
        const std::string protocol = asciiUpper(parsed->value("protocol").value_or("TCP"));
        if (protocol != "UDP" && protocol != "TCP" && protocol != "TCP-TLS") {
            return usageError("dns-client", "invalid value '" + protocol +
                                                "' for --protocol (UDP, TCP or TCP-TLS)");
        }
        // "(ALL)" with its brackets is the spelling that the lookup functions expect; the plain
        // word ALL is turned into it below, and a missing TYPE means the same.
        std::string type = "(ALL)";
        if (pos.size() == 2) {
            type = asciiUpper(pos[1]);
            if (type == "ALL") {
                type = "(ALL)";
            } else if (!dnsTypeCode(type)) {
                return usageError("dns-client", "unknown record type '" + pos[1] + "'");
            }
        }
        // The name is tidied before dnsQueryName makes the query form of it, and both output paths
        // use that same form.
        const QString domain = tidyDomain(QString::fromStdString(pos[0]));
        const std::string server = parsed->value("server").value_or("8.8.8.8:53");
        if (parsed->has("json")) {
            return lookupJson(server, dnsTransport(protocol), dnsQueryName(domain), type);
        }
        // The returned text is either the replies or the error message, and this flag alone tells
        // which, and so which stream and status to use.
        bool failed = false;
        const std::string text =
            dnsLookupText(server, dnsTransport(protocol), dnsQueryName(domain), type, {}, &failed);
        if (failed) {
            return workFailed("dns-client", text);
        }
        writeLine(text);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
