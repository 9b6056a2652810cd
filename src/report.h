// SPDX-License-Identifier: MIT
// Messages: the message catalogue and the error report "prog: function:line: text".
#pragma once

#include <clocale>
#include <libintl.h>

#include <cstdio>
#include <source_location>
#include <string_view>

namespace tunkit {

[[noreturn]] void prg_exit(int code);

// The end of the program, thrown where a fatal condition is found. It
// unwinds the transfer back to main, which catches it and leaves through
// prg_exit(status): the device closed, the process-ID file removed.
struct ProgramExit {
    int status;
};

// Translation through the catalogue of the text domain "tunkit". A printf
// format from here is checked against the literal it translates (format_arg),
// and msgfmt --check holds every translation to the same arguments.
[[gnu::format_arg(1)]] inline const char *_(const char *msgid)
{
    return dcgettext(nullptr, msgid, LC_MESSAGES);
}
// Marks a text for extraction where it is translated later.
constexpr const char *N_(const char *msgid)
{
    return msgid;
}

// A message text together with the place that reports it.
struct Site {
    const char *text;
    std::source_location where;
    // NOLINTNEXTLINE(google-explicit-constructor): built implicitly from the literal
    Site(const char *t, std::source_location w = std::source_location::current())
        : text(t), where(w)
    {
    }
};

// The bare function name ("playback") out of the compiler's signature.
std::string_view function_of(const std::source_location &where);
// The same out of a signature as the compiler spells it.
std::string_view bare_function_name(std::string_view signature);

void print_prefix(const std::source_location &where);

// The text is a literal at every report (Site carries it here, so the
// compiler cannot see it as one) or its translation, which msgfmt --check
// holds to the literal's arguments.
template <typename... Args> void print_message(const char *text, Args... args)
{
    if constexpr (sizeof...(Args) == 0) {
        fputs(text, stderr);
    } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        fprintf(stderr, text, args...);
#pragma GCC diagnostic pop
    }
    putc('\n', stderr);
}

// Error report with the translated message; the program goes on.
template <typename... Args> void error(Site msg, Args... args)
{
    print_prefix(msg.where);
    print_message(_(msg.text), args...);
}

// The same for texts that stay untranslated.
template <typename... Args> void error_plain(Site msg, Args... args)
{
    print_prefix(msg.where);
    print_message(msg.text, args...);
}

// Error report, then the end of the program with status 1.
template <typename... Args> [[noreturn]] void fatal(Site msg, Args... args)
{
    error(msg, args...);
    throw ProgramExit{1};
}

template <typename... Args> [[noreturn]] void fatal_plain(Site msg, Args... args)
{
    error_plain(msg, args...);
    throw ProgramExit{1};
}

} // namespace tunkit
