#pragma once

// The character type of the process. The toolkit wants UTF-8 and warns on every start in
// the C locale, so a C, POSIX or other non-UTF-8 one is replaced before it looks.
class CtypeLocale
{
public:
    // Whether the environment (LC_ALL, LC_CTYPE, LANG) gives a UTF-8 character type.
    static bool environmentIsUtf8();
    // When it does not, sets LC_CTYPE=C.UTF-8 for this process and its children; a set
    // LC_ALL is moved to each of the other categories, which keep their value. A category
    // whose locale is not installed is set to C, as it was in effect. True when the
    // environment was changed.
    static bool ensureUtf8();
};
