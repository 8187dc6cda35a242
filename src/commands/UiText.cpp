/*
 * Keeps one process-wide translator for Tr and fills numbered markers through Arg, which does not
 * translate by itself.
 */
#include "UiText.h"

#include <utility>
#include <vector>

namespace UiText {

namespace {

// Built at first use, so a text requested during static initialisation still finds a constructed,
// empty translator.
Translator& Current() {
    static Translator translator;
    return translator;
}

}  // namespace

void SetTranslator(Translator translator) {
    Current() = std::move(translator);
}

std::string Tr(const char* context, const char* source) {
    const Translator& translator = Current();
    return translator ? translator(context, source) : std::string(source);
}

std::string Arg(std::string_view text, std::initializer_list<std::string> args) {
    const std::vector<std::string> values(args);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(text[i + 1] - '1');
            // A marker without an argument stays as written: with two arguments "%3" comes out as
            // "%3".
            if (n < values.size()) {
                out += values[n];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace UiText
