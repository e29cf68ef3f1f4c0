#include "app/CtypeLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

namespace {

struct Category
{
    int id;
    const char* name;
};

const Category otherCategories[] = {{LC_COLLATE, "LC_COLLATE"},
                                    {LC_MESSAGES, "LC_MESSAGES"},
                                    {LC_MONETARY, "LC_MONETARY"},
                                    {LC_NUMERIC, "LC_NUMERIC"},
                                    {LC_TIME, "LC_TIME"},
                                    {LC_PAPER, "LC_PAPER"},
                                    {LC_NAME, "LC_NAME"},
                                    {LC_ADDRESS, "LC_ADDRESS"},
                                    {LC_TELEPHONE, "LC_TELEPHONE"},
                                    {LC_MEASUREMENT, "LC_MEASUREMENT"},
                                    {LC_IDENTIFICATION, "LC_IDENTIFICATION"}};

} // namespace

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
    bool changed = false;
    if (!environmentIsUtf8()) {
        if (const char* all = std::getenv("LC_ALL"); all && *all) {
            const std::string value = all;
            for (const Category& c : otherCategories)
                setenv(c.name, value.c_str(), 1);
            unsetenv("LC_ALL");
        }
        setenv("LC_CTYPE", "C.UTF-8", 1);
        changed = true;
    }
    // One category naming a locale that is not installed makes the C library refuse the whole
    // environment, and the process falls back to C, character type included. Such a category
    // gets C, which is what it had in effect.
    for (const Category& c : otherCategories) {
        const std::string before = std::setlocale(c.id, nullptr);
        const bool there = std::setlocale(c.id, "") != nullptr;
        std::setlocale(c.id, before.c_str());
        if (!there) {
            setenv(c.name, "C", 1);
            changed = true;
        }
    }
    return changed;
}
