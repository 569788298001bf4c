// Writes the manual page and the bash and zsh completions from the tool commands' usage texts,
// so that `ambertrove TOOL --help`, the manual and the completions say the same.
//
//   cli-docs OUTPUT_DIR VERSION
#include "cli-commands.hpp"
#include "main-modules.hpp"

#include <fstream>
#include <iostream>
#include <string>

using namespace ambertrove;

namespace {

// Text for a roff line: backslashes doubled, and a line that begins with a dot or an apostrophe
// protected so that it is not read as a request.
std::string roff(const std::string& text) {
    std::string out;
    // Starts as true because the text's first character also begins a line: ".a\n.b" gets the
    // zero-width \& before both dots.
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\'')) {
            out += "\\&";
        }
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // An escaped hyphen prints as a plain minus, so that an option such as --help can be
            // copied from the page and searched for.
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// An ID without a module gives an empty string, so callers can concatenate the result without
// testing for null.
std::string intro(const std::string& id) {
    const Module* m = modules().module(id);
    return m != nullptr ? m->Intro : std::string();
}

// Builds the page top to bottom. The fixed sections are written as finished roff, while IDs,
// introductions and usage texts pass through roff(); the version goes into the quoted header as it
// is.
std::string manPage(const std::string& version) {
    std::string out;
    out += ".TH AMBERTROVE 1 \"\" \"ambertrove " + version + "\" \"User Commands\"\n";
    out += ".SH NAME\nambertrove \\- desktop toolbox for developers, and its tools from the "
           "command line\n";
    out +=
        ".SH SYNOPSIS\n.B ambertrove\n.br\n.B ambertrove\n.I TOOL\n[\\fIOPTION\\fR...] "
        "[\\fIARG\\fR...]\n.br\n.B ambertrove \\-\\-list\n.br\n.B ambertrove help\n[\\fITOOL\\fR]\n"
        ".br\n.B ambertrove\n[\\fB\\-v\\fR | \\fB\\-sysinfo\\fR | \\fB\\-hash\\-bench\\fR | "
        "\\fB\\-list\\-files\\fR \\fIDIR\\fR] [\\fB\\-scale\\fR \\fIFACTOR\\fR]\n";
    out += ".SH DESCRIPTION\nWithout arguments, Ambertrove opens its window: a navigation tree of "
           "tools on the left and the chosen tool's page on the right.\n.PP\n"
           "With a tool's ID as the first argument it runs that tool without a window or display: "
           "input comes from the arguments or standard input, the text the page would show goes "
           "to standard output, and errors go to standard error. The server tools run in the "
           "foreground until SIGINT or SIGTERM.\n.PP\n"
           "The single-dash switches print the version (\\fB\\-v\\fR), the system information "
           "report (\\fB\\-sysinfo\\fR), run the hash benchmark (\\fB\\-hash\\-bench\\fR) or list "
           "a directory tree (\\fB\\-list\\-files\\fR); \\fB\\-scale\\fR sets the window's scale "
           "factor.\n";
    out += ".SH TOOLS\n";
    for (const ToolCommand& command : toolCommands()) {
        // The usage is set between .nf and .fi to keep its own line breaks. Its text has to end
        // with a line feed, because .fi counts as a request only at the start of a line. The full
        // stop after the introduction is added here.
        out += ".SS " + roff(command.id) + "\n" + roff(intro(command.id)) + ".\n.PP\n.nf\n" +
               roff(command.usage) + ".fi\n";
    }
    out += ".SH EXIT STATUS\n.TP\n0\nThe work was done.\n.TP\n1\nThe work failed (invalid input, "
           "a failed lookup, a checksum that did not match, a server that could not start).\n.TP\n"
           "2\nThe command line was wrong (an unknown tool or option, a missing argument).\n";
    out += ".SH FILES\n.TP\n\\fI$XDG_CONFIG_HOME/dev.ambertrove.toolbox/preferences.json\\fR\n"
           "The preferences, among them the WHOIS and IP information services the lookups "
           "ask.\n";
    out += ".SH SEE ALSO\n\\fBdig\\fR(1), \\fBcurl\\fR(1), \\fBsha256sum\\fR(1), "
           "\\fBsystemd.service\\fR(5)\n";
    return out;
}

// Joins with single spaces and quotes nothing: {"-a", "--all"} becomes "-a --all". The shell
// splits the result again, so an entry must not contain a space itself.
std::string words(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& w : list) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const ToolCommand& command : toolCommands()) {
        out.push_back(command.id);
    }
    return out;
}

// The generated function offers tool IDs and the global switches for word 1. For later words it
// looks up the options of the tool named in word 1, then offers those if the current word starts
// with a dash and file names otherwise.
std::string bashCompletion() {
    std::string out = "# bash completion for ambertrove: tool IDs and each tool's options.\n"
                      "_ambertrove() {\n"
                      "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
                      "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
                      "        COMPREPLY=($(compgen -W \"" +
                      words(ids()) +
                      " --list help -v -sysinfo -hash-bench -list-files -scale\" -- \"$cur\"))\n"
                      "        return\n"
                      "    fi\n"
                      "    local opts=\n"
                      "    case ${COMP_WORDS[1]} in\n";
    // Each tool becomes one branch that only sets opts. A first word that matches no branch leaves
    // opts empty, so file names are still completed after it.
    for (const ToolCommand& command : toolCommands()) {
        out += "    " + command.id + ") opts=\"" + words(usageOptions(command.usage)) + "\" ;;\n";
    }
    // The argument of help is a tool ID, so this branch returns before the choice between options
    // and files.
    out += "    help) COMPREPLY=($(compgen -W \"" + words(ids()) +
           "\" -- \"$cur\")); return ;;\n"
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
           "    else\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -F _ambertrove ambertrove\n";
    return out;
}

// Follows the same plan as the bash script, but zsh counts words from 1 with the command itself
// included: CURRENT == 2 is the position that bash calls COMP_CWORD 1.
std::string zshCompletion() {
    std::string out = "#compdef ambertrove\n"
                      "# zsh completion for ambertrove: tool IDs and each tool's options.\n"
                      "local -a tools\n"
                      "tools=(\n";
    for (const ToolCommand& command : toolCommands()) {
        std::string description = intro(command.id);
        std::string escaped;
        for (char c : description) {
            // Each entry is a single-quoted "id:description". A colon is escaped because _describe
            // splits at it, and an apostrophe closes the quotes, adds an escaped quote and opens
            // them again: "it's" becomes "it'\''s".
            if (c == ':' || c == '\'') {
                escaped += c == ':' ? "\\:" : "'\\''";
            } else {
                escaped += c;
            }
        }
        out += "    '" + command.id + ":" + escaped + "'\n";
    }
    out += ")\n"
           "if (( CURRENT == 2 )); then\n"
           "    _describe -t tools 'ambertrove tool' tools\n"
           "    compadd -- --list help -v -sysinfo -hash-bench -list-files -scale\n"
           "    return\n"
           "fi\n"
           "local -a opts\n"
           "case $words[2] in\n";
    for (const ToolCommand& command : toolCommands()) {
        out += "    " + command.id + ") opts=(" + words(usageOptions(command.usage)) + ") ;;\n";
    }
    out += "    help) _describe -t tools 'ambertrove tool' tools; return ;;\n"
           "esac\n"
           "if [[ $PREFIX == -* ]]; then\n"
           "    compadd -- $opts\n"
           "else\n"
           "    _files\n"
           "fi\n";
    return out;
}

bool write(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing before the test flushes the buffer, so a full disk is reported as a failure too and
    // not only a file that could not be opened.
    file.close();
    if (!file) {
        std::cerr << "cli-docs: cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: cli-docs OUTPUT_DIR VERSION\n";
        return 2;
    }
    const std::string dir = argv[1];
    // The && chain stops at the first file that fails. The output directory has to exist, since
    // opening a stream does not create it.
    const bool ok = write(dir + "/ambertrove.1", manPage(argv[2])) &&
                    write(dir + "/ambertrove.bash", bashCompletion()) &&
                    write(dir + "/_ambertrove", zshCompletion());
    return ok ? 0 : 1;
}
