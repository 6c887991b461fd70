// The built-in translation table: Chinese source text -> English text.
#pragma once

#include <cstddef>

namespace l10n {

struct TranslationEntry {
    const char *zh;  // source text, UTF-8, exactly as the program writes it
    const char *en;  // English text, UTF-8; same placeholders as the source
};

// Every entry in table order; keys are unique.
const TranslationEntry *translationEntries();
std::size_t translationEntryCount();

}  // namespace l10n
