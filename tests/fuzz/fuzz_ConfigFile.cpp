// The configuration reader on a file whose content is the fuzz input, in a folder that also
// holds files for INCLUDE lines to reach (one of them includes the fuzzed file back).

#include "FuzzSupport.h"

#include "config/ConfigFile.h"
#include "config/LineTokenizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

namespace {

const QString fileName = QStringLiteral("main.cfg");

bool writeFile(const QString& name, const QByteArray& content)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// The reader resolves INCLUDE names against the current folder, so each run goes into a
// folder of its own and comes back (the fuzzer's own paths may be relative).
class InSandbox
{
public:
    InSandbox() { FUZZ_CHECK(QDir::setCurrent(folder().path()), folder().path()); }
    ~InSandbox() { QDir::setCurrent(previous); }
    InSandbox(const InSandbox&) = delete;
    InSandbox& operator=(const InSandbox&) = delete;

private:
    static const QTemporaryDir& folder();
    const QString previous = QDir::currentPath();
};

const QTemporaryDir& InSandbox::folder()
{
    // In memory where the machine has it: a busy disk can hold one open() for a second,
    // which the fuzzer would take for a slow input.
    static QTemporaryDir dir((QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                  ? QStringLiteral("/dev/shm")
                                  : QDir::tempPath()) +
                             QStringLiteral("/wendelor-fuzz-XXXXXX"));
    static const bool ready = [] {
        if (!dir.isValid())
            return false;
        const QDir d(dir.path());
        d.mkdir(QStringLiteral("sub"));
        const QString previous = QDir::currentPath();
        if (!QDir::setCurrent(dir.path()))
            return false;
        return writeFile(QStringLiteral("back.cfg"), "ACTION Back x y z\nINCLUDE main.cfg\n") &&
               writeFile(QStringLiteral("sub/inner.cfg"), "BUTTON B_In \"a\" \"In\"\n") &&
               writeFile(QStringLiteral("with blank.cfg"), "SET S In\n") &&
               writeFile(QStringLiteral("empty.cfg"), "") && QDir::setCurrent(previous);
    }();
    FUZZ_CHECK(ready, dir.path());
    return dir;
}

QList<ConfigItem> readStore(qsizetype* added)
{
    ConfigFile store;
    FUZZ_CHECK(store.read(fileName), fileName);
    *added = store.entries().size();
    const QList<ConfigItem> entries = store.entries();

    // The indexes answer as the list says: last one wins, every line in order.
    QHash<QString, qsizetype> last;
    QHash<QString, qsizetype> count;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ConfigItem& e = entries.at(i);
        const QString key = e.keyword.toUpper();
        FUZZ_CHECK(key != QLatin1String("INCLUDE"), e.keyword);
        last[key] = i;
        ++count[key];
        QString first;
        takeItem(e.itemText, first);
        FUZZ_CHECK(first == e.firstItem, e.itemText.left(80));
        FUZZ_CHECK(store.containsExact(e.keyword), e.keyword.left(80));
    }
    int checked = 0;
    for (auto it = last.cbegin(); it != last.cend() && checked < 32; ++it, ++checked) {
        FUZZ_CHECK(store.contains(it.key()), it.key().left(80));
        FUZZ_CHECK(store.value(it.key(), QStringLiteral("\u0001")) == entries.at(*it).firstItem,
                   it.key().left(80));
        FUZZ_CHECK(store.items(it.key()).size() == count.value(it.key()), it.key().left(80));
    }
    return entries;
}

bool sameItems(const QList<ConfigItem>& a, const QList<ConfigItem>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].keyword != b[i].keyword || a[i].firstItem != b[i].firstItem ||
            a[i].itemText != b[i].itemText)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    // Device and process files are no configuration; reading a terminal would wait for ever.
    for (const char* outside : {"/dev", "/proc", "/sys", "/run"}) {
        if (input.contains(outside))
            return -1;
    }
    const InSandbox here;
    FUZZ_CHECK(writeFile(fileName, input), fileName);

    fuzz::Diagnostics diagnostics;
    qsizetype added = 0;
    const QList<ConfigItem> first = readStore(&added);
    // Each line of the file is stored at most once, and so is each line of a file it
    // includes; the file itself cannot be included again.
    const qsizetype lines = input.count('\n') + input.count('\r') + 1;
    FUZZ_CHECK(added <= lines * 4, QString::number(added));

    qsizetype again = 0;
    FUZZ_CHECK(sameItems(first, readStore(&again)), fileName);
    return 0;
}
