// json-probe: the JSON reader and writers and the change journal's reader
// from outside, for comparing their answers with other readers.
//
//   json-probe journal FILE   reads FILE as changes.json
//   json-probe json FILE      reads any JSON value, prints the pretty form
//   json-probe compact FILE   the same with the compact form
//
// Prints "OK", a line feed, the text (the journal as it is saved) and a line
// feed; or "ERR ", the reader's message and a line feed.  For the journal
// the message is the one under "changes.json is corrupt: ", or the whole
// error when the file cannot be read as text.  Exit code 0 after OK or ERR,
// 2 for a wrong command line or an unreadable FILE.
#include <cstdio>
#include <iostream>
#include <string>

#include "edit/journal_format.h"
#include "json/json.h"
#include "util/file.h"
#include "util/text.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: json-probe journal|json|compact FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode != "journal" && mode != "json" && mode != "compact") {
        std::fprintf(stderr, "json-probe: unknown mode %s\n", argv[1]);
        return 2;
    }
    auto bytes = vantrel::read_file_bytes(argv[2]);
    if (!bytes.ok()) {
        std::fprintf(stderr, "json-probe: %s: %s\n", argv[2], bytes.error().message().c_str());
        return 2;
    }
    std::string out;
    if (mode == "journal") {
        if (!vantrel::is_valid_utf8(*bytes)) {
            out = "ERR cannot read changes.json: stream did not contain valid UTF-8\n";
        } else if (auto log = vantrel::parse_journal(*bytes); !log.ok()) {
            out = "ERR " + log.error().message() + "\n";
        } else if (auto text = vantrel::journal_text(*log); !text.ok()) {
            out = "ERR " + text.error().message() + "\n";
        } else {
            out = "OK\n" + *text + "\n";
        }
    } else {
        auto value = vantrel::json::parse(*bytes);
        if (!value.ok()) {
            out = "ERR " + value.error().message() + "\n";
        } else {
            out = "OK\n" + (mode == "json" ? vantrel::json::to_pretty(*value) : vantrel::json::to_compact(*value)) + "\n";
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
}
