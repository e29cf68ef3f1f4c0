#include "app/CtypeLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

bool CtypeLocale::environmentIsUtf8()
{
    // Asks the C library, then puts back what this process had.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    const char* name = std::setlocale(LC_CTYPE, "");
    const char* codeset = name ? nl_langinfo(CODESET) : "";
    const bool utf8 = std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
    std::setlocale(LC_CTYPE, before.c_str());
    return utf8;
}

bool CtypeLocale::ensureUtf8()
{
    if (environmentIsUtf8())
        return false;
    if (const char* all = std::getenv("LC_ALL"); all && *all) {
        const std::string value = all;
        for (const char* category :
             {"LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_PAPER",
              "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
            setenv(category, value.c_str(), 1);
        unsetenv("LC_ALL");
    }
    setenv("LC_CTYPE", "C.UTF-8", 1);
    return true;
}
