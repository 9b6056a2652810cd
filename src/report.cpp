// SPDX-License-Identifier: MIT
#include "report.h"

#include "state.h"

namespace tunkit {

std::string_view bare_function_name(std::string_view sig)
{
    // "void tunkit::playback(char*)" -> "playback". The parameter list is the
    // one that the last ')' closes: clang names an anonymous namespace
    // "(anonymous namespace)" earlier in the signature.
    if (const size_t close = sig.rfind(')'); close != std::string_view::npos) {
        int depth = 0;
        for (size_t k = close + 1; k-- > 0;) {
            depth += sig[k] == ')' ? 1 : sig[k] == '(' ? -1 : 0;
            if (depth == 0) {
                sig = sig.substr(0, k);
                break;
            }
        }
    }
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
    std::string_view func = function_of(where);
    fprintf(stderr, "%s: %.*s:%d: ", command, static_cast<int>(func.size()), func.data(),
            static_cast<int>(where.line()));
}

} // namespace tunkit
