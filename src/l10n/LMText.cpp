/*
 * Looks texts up in the English table and fills their placeholders. LMCount() picks a text and
 * builds its arguments, LMFormat() fills it, and LMText() does the lookup first, so the
 * placeholders filled are those of the translated text.
 */
#include "l10n/LMText.h"

#include "l10n/LMEnglishTable.h"
#include "l10n/LMLocalization.h"

std::string LMText(std::string_view text) {
    // Read on every call: the language may change between two lookups.
    if (!LMLocalization::shared().resolvedEnglish()) return std::string(text);
    const auto& table = LMEnglishTable::shared();
    const auto found = table.find(text);
    // A text without a row is shown in Chinese.
    return found == table.end() ? std::string(text) : found->second;
}

std::string LMFormat(std::string_view format, const std::vector<LMArg>& args) {
    const std::string looked = LMText(format);
    std::string out;
    size_t next = 0;
    // Scanning by bytes can't split a Chinese character, since no byte of a multi-byte UTF-8
    // sequence equals '%'.
    for (size_t i = 0; i < looked.size(); ++i) {
        const char c = looked[i];
        if (c == '%' && i + 1 < looked.size()) {
            const char n = looked[i + 1];
            if (n == '@' || n == 'd') {
                if (next < args.size()) {
                    // The argument's own type decides how it prints; "%@" and "%d" are
                    // interchangeable.
                    const auto& v = args[next++].value;
                    if (const auto* num = std::get_if<int64_t>(&v)) {
                        out += std::to_string(*num);
                    } else {
                        out += std::get<std::string>(v);
                    }
                } else {
                    // With the arguments used up, the placeholder stays visible as written.
                    out.append(looked, i, 2);
                }
                ++i;
                continue;
            }
            if (n == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

std::string LMCount(int64_t count, const char* one, const char* many, const std::vector<LMArg>& rest) {
    // `one` has its count written out, so `rest` alone fills it.
    if (count == 1) return LMFormat(one, rest);
    std::vector<LMArg> args{count};
    args.insert(args.end(), rest.begin(), rest.end());
    return LMFormat(many, args);
}
