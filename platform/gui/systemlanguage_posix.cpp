#include "systemlanguage.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace platform {

// The locale variables in the order the C library consults them for messages:
// the first one that is set decides. Only Chinese of mainland China counts as
// Chinese; everything else, other Chinese locales included, is English.
int systemDefaultLangId()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        // "zh_CN", "zh_CN.UTF-8", "zh_CN.GB2312@euro", ...
        const size_t n = std::strlen("zh_CN");
        if (std::strncmp(value, "zh_CN", n) == 0 && (value[n] == '\0' || value[n] == '.' || value[n] == '@'))
            return kLangChinesePRC;
        return kLangEnglishUS;
    }
    return kLangEnglishUS;
}

}  // namespace platform
