// SPDX-License-Identifier: MIT
#include "report.h"

#include "state.h"

namespace tunkit {

std::string_view function_of(const std::source_location &where)
{
    std::string_view sig = where.function_name();
    // "void tunkit::playback(char*)" -> "playback"
    sig = sig.substr(0, sig.find('('));
    if (auto angle = sig.find('<'); angle != std::string_view::npos)
        sig = sig.substr(0, angle);
    if (auto cut = sig.find_last_of(": "); cut != std::string_view::npos)
        sig = sig.substr(cut + 1);
    return sig;
}

void print_prefix(const std::source_location &where)
{
    std::string_view func = function_of(where);
    fprintf(stderr, "%s: %.*s:%d: ", command, static_cast<int>(func.size()), func.data(),
            static_cast<int>(where.line()));
}

} // namespace tunkit
