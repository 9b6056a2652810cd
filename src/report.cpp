// SPDX-License-Identifier: MIT
#include "report.h"

#include "state.h"
#include "tunkit.h"

namespace tunkit {

std::string_view bare_function_name(std::string_view sig)
{
    // "void tunkit::playback(char*)" -> "playback": the name ends at the first
    // '(' (also for a lambda, which is named after the function around it),
    // except the one of clang's "(anonymous namespace)".
    constexpr std::string_view anonymous = "(anonymous namespace)";
    size_t open = sig.find('(');
    while (open != std::string_view::npos && sig.substr(open).starts_with(anonymous))
        open = sig.find('(', open + anonymous.size());
    sig = sig.substr(0, open);
    if (auto angle = sig.find('<'); angle != std::string_view::npos)
        sig = sig.substr(0, angle);
    if (auto cut = sig.find_last_of(": "); cut != std::string_view::npos)
        sig = sig.substr(cut + 1);
    return sig;
}

std::string_view function_of(const std::source_location &where)
{
    return bare_function_name(where.function_name());
}

void print_prefix(const std::source_location &where)
{
    end_meter_line();
    std::string_view func = function_of(where);
    fprintf(stderr, "%s: %.*s:%d: ", command, static_cast<int>(func.size()), func.data(),
            static_cast<int>(where.line()));
}

} // namespace tunkit
