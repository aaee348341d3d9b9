/*
 * Keeps the configuration file as a list of parsed lines that keep their raw bytes, and reads it
 * again whenever its size, modification time or inode has changed. Every public read and write
 * calls refresh() first, so lookups see the file as it stands. Writes then edit m_lines through
 * setEntry or erase, and hand the whole list to store(). store() writes the file atomically and
 * records the new stamp, so the object's own write does not trigger a reread. A failed write
 * clears m_loaded, so the next call rereads the disk and drops the unsaved edit.
 */
#include "IniFile.h"

#include "AtomicFile.h"
#include "DateTimeText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

#include <sys/stat.h>

namespace vq {

namespace {

// Names compare without regard to case, ASCII letters only (see the class comment).
bool sameName(const QString &a, const QString &b)
{
    // Surrounding blanks are ignored, so " Config " matches "Config".
    const QString x = a.trimmed();
    const QString y = b.trimmed();
    if (x.size() != y.size())
        return false;
    // Only A to Z fold, by adding 32; every other character must match exactly.
    const auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
    for (qsizetype i = 0; i < x.size(); ++i) {
        if (fold(x.at(i).unicode()) != fold(y.at(i).unicode()))
            return false;
    }
    return true;
}

QString unquote(const QString &value)
{
    // Only one matching pair is removed: 'x' gives x, while "x' and a lone quote stay as they are.
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

void checkStorable(const QString &what, const QString &text, bool allowEmpty)
{
    // Empty names are refused; allowEmpty is true only for values. A line break or NUL would split
    // or cut the line when it is read back, so the text is refused before anything changes.
    if (!allowEmpty && text.trimmed().isEmpty())
        throw EIniFileError(QStringLiteral("An empty %1 cannot be stored in the configuration file.").arg(what));
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\0')
            throw EIniFileError(
                QStringLiteral("The %1 \"%2\" contains a line break and cannot be stored in the configuration file.")
                    .arg(what, text.simplified()));
    }
}

} // namespace

// Nothing is read here; the first call reads the file through refresh().
IniFile::IniFile(const QString &fileName)
    : m_fileName(fileName)
{
}

std::optional<int> IniFile::ParseInteger(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    qlonglong v = 0;
    // "0x" alone falls through to the decimal check and is refused there. Example: "0x10" is 16,
    // and "0x1FFFFFFFF" is over 32 bits and gives nothing.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && t.size() > 2) {
        // Hexadecimal gives the bit pattern of a 32-bit integer ("0xFFFFFFFF" is -1).
        const qulonglong u = t.mid(2).toULongLong(&ok, 16);
        if (!ok || u > 0xFFFFFFFFull)
            return std::nullopt;
        return static_cast<int>(static_cast<quint32>(u));
    }
    // Decimal digits with an optional sign; no blanks, no grouping, no fraction.
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        // Only ASCII digits count, and a sign only in first place. Empty text passes this loop and
        // is refused by toLongLong.
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == u'-' || c == u'+')))
            return std::nullopt;
    }
    v = t.toLongLong(&ok, 10);
    // Parsing as 64-bit first refuses "2147483648" instead of letting it wrap.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}

IniFile::Stamp IniFile::currentStamp() const
{
    struct stat st {};
    // When stat fails, the default stamp has exists false, so a file that vanished differs from
    // the last stamp and reads as empty.
    if (::stat(QFile::encodeName(m_fileName).constData(), &st) != 0)
        return {};
    Stamp s;
    s.exists = true;
    s.size = st.st_size;
    // Nanoseconds catch a rewrite within the same second, and the inode catches a rename that
    // keeps the size and time.
    s.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.inode = st.st_ino;
    return s;
}

void IniFile::refresh() const
{
    const Stamp stamp = currentStamp();
    // An unchanged stamp keeps m_lines, including any edit already stored.
    if (m_loaded && stamp == m_stamp)
        return;
    m_stamp = stamp;
    m_loaded = true;
    m_tooLarge = stamp.exists && stamp.size > kMaxFileSize;
    if (!stamp.exists || m_tooLarge) {
        parse({});
        return;
    }
    QFile file(m_fileName);
    // Reading at most one byte over the limit bounds a file that grew after stat. A file that
    // cannot be opened parses as empty under the new stamp.
    parse(file.open(QIODevice::ReadOnly) ? file.read(kMaxFileSize + 1) : QByteArray());
}

IniFile::Line IniFile::parseLine(const QByteArray &raw)
{
    Line line;
    line.raw = raw;
    QByteArray body = raw;
    if (body.endsWith('\r'))
        body.chop(1);
    const QString text = QString::fromUtf8(body).trimmed();
    if (text.isEmpty()) {
        line.kind = Line::Blank;
    } else if (text.startsWith(u';')) {
        line.kind = Line::Comment;
    } else if (text.startsWith(u'[')) {
        line.kind = Line::Section;
        const qsizetype close = text.indexOf(u']');
        // A header without "]" takes the rest of the line as its name.
        line.name = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed();
    } else {
        line.kind = Line::Entry;
        const qsizetype eq = text.indexOf(u'=');
        if (eq < 0) {
            // A line without "=" is a key with an empty value.
            line.name = text;
        } else {
            line.name = text.left(eq).trimmed();
            line.value = unquote(text.mid(eq + 1).trimmed());
        }
    }
    return line;
}

void IniFile::parse(const QByteArray &bytes) const
{
    m_lines.clear();
    m_crlf = false;
    if (bytes.isEmpty())
        return;
    qsizetype start = 0;
    bool first = true;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        Line line = parseLine(bytes.mid(start, end - start));
        start = end + 1;
        // Line endings follow the first line alone: when it ends in CR, makeEntry and makeSection
        // add CR to new lines.
        if (first && line.raw.endsWith('\r'))
            m_crlf = true;
        first = false;
        // A final line feed adds no empty line, because the loop stops at the end. store() writes
        // a feed after every line, so a file without one gains it.
        m_lines.push_back(std::move(line));
    }
}

int IniFile::findSection(const QString &section) const
{
    // Of two headers with equal names, the first wins.
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Line::Section && sameName(m_lines[i].name, section))
            return static_cast<int>(i);
    }
    return -1;
}

int IniFile::sectionEnd(int header) const
{
    // The range includes the trailing blank and comment lines; for the last section it ends at
    // m_lines.size().
    size_t i = static_cast<size_t>(header) + 1;
    while (i < m_lines.size() && m_lines[i].kind != Line::Section)
        ++i;
    return static_cast<int>(i);
}

int IniFile::findEntry(int header, const QString &key) const
{
    // A missing section (-1) has no entries.
    if (header < 0)
        return -1;
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        if (m_lines[static_cast<size_t>(i)].kind == Line::Entry && sameName(m_lines[static_cast<size_t>(i)].name, key))
            return i;
    }
    return -1;
}

QString IniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    refresh();
    const int i = findEntry(findSection(section), key);
    // A key that is present with an empty value gives the empty string, not def.
    return i < 0 ? def : m_lines[static_cast<size_t>(i)].value;
}

int IniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    refresh();
    const int i = findEntry(findSection(section), key);
    if (i < 0)
        return def;
    // A value that ParseInteger refuses gives def, as a missing key does.
    return ParseInteger(m_lines[static_cast<size_t>(i)].value).value_or(def);
}

bool IniFile::ReadBool(const QString &section, const QString &key, bool def) const
{
    // Any non-zero integer reads as true, such as "2" or "0x10"; "true" does not parse and gives
    // the default.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

QDateTime IniFile::ReadDateTime(const QString &section, const QString &key, const QDateTime &def) const
{
    const QString text = ReadString(section, key, QString());
    if (text.isEmpty())
        return def;
    // The text is parsed with the current locale.
    return StrToDateTime(text).value_or(def);
}

QStringList IniFile::ReadSection(const QString &section) const
{
    refresh();
    QStringList keys;
    const int header = findSection(section);
    if (header < 0)
        return keys;
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const Line &line = m_lines[static_cast<size_t>(i)];
        if (line.kind != Line::Entry)
            continue;
        // Names are compared without case, and the first spelling is kept.
        const bool seen = std::any_of(keys.cbegin(), keys.cend(),
                                      [&](const QString &k) { return sameName(k, line.name); });
        if (!seen)
            keys.append(line.name);
    }
    return keys;
}

bool IniFile::SectionExists(const QString &section) const
{
    refresh();
    return findSection(section) >= 0;
}

bool IniFile::ValueExists(const QString &section, const QString &key) const
{
    refresh();
    return findEntry(findSection(section), key) >= 0;
}

// New lines are read back exactly as the file will be read next time.
IniFile::Line IniFile::makeEntry(const QString &key, const QString &value) const
{
    // The line is built as raw bytes and parsed back, so its name and value are what a later read
    // will get: a value in matching quotes loses them.
    return parseLine(key.toUtf8() + '=' + value.toUtf8() + (m_crlf ? "\r" : ""));
}

IniFile::Line IniFile::makeSection(const QString &section) const
{
    return parseLine('[' + section.toUtf8() + ']' + (m_crlf ? "\r" : ""));
}

void IniFile::setEntry(const QString &section, const QString &key, const QString &value)
{
    checkStorable(QStringLiteral("section name"), section, false);
    checkStorable(QStringLiteral("key"), key, false);
    checkStorable(QStringLiteral("value"), value, true);
    // A "]" would end the header early, and a key starting with "[" or ";" would read back as a
    // header or a comment.
    if (section.contains(u']'))
        throw EIniFileError(QStringLiteral("The section name \"%1\" contains \"]\" and cannot be stored in the configuration file.").arg(section));
    if (key.trimmed().startsWith(u'[') || key.trimmed().startsWith(u';'))
        throw EIniFileError(QStringLiteral("The key \"%1\" cannot begin with \"%2\" in the configuration file.")
                                .arg(key, key.trimmed().left(1)));

    int header = findSection(section);
    // A new section goes at the end of the file together with its first entry.
    if (header < 0) {
        m_lines.push_back(makeSection(section));
        m_lines.push_back(makeEntry(key, value));
        return;
    }
    const int existing = findEntry(header, key);
    if (existing >= 0) {
        // Keep the spelling the file already uses for the key.
        m_lines[static_cast<size_t>(existing)] = makeEntry(m_lines[static_cast<size_t>(existing)].name, value);
        return;
    }
    // After the section's last non-blank line, so blank lines before the next section stay.
    int at = sectionEnd(header);
    // Example: header at 0, "a=1" at 1, blanks at 2 and 3, next header at 4. sectionEnd gives 4,
    // and at moves back to 2.
    while (at - 1 > header && m_lines[static_cast<size_t>(at - 1)].kind == Line::Blank)
        --at;
    m_lines.insert(m_lines.begin() + at, makeEntry(key, value));
}

void IniFile::store()
{
    // When the file on disk was too large, m_lines holds only what was set since, so writing would
    // replace the big file.
    if (m_tooLarge)
        throw EIniFileError(QStringLiteral("The configuration file %1 is larger than %2 MiB and is not changed; "
                                           "move it away to start with a fresh configuration.")
                                .arg(QDir::toNativeSeparators(m_fileName))
                                .arg(kMaxFileSize / (1024 * 1024)));
    QByteArray bytes;
    for (const Line &line : m_lines) {
        bytes += line.raw;
        bytes += '\n';
    }
    const QString reason = platform::WriteFileAtomically(m_fileName, bytes);
    if (!reason.isEmpty()) {
        // m_lines still holds the unsaved edit; clearing m_loaded forces a reread even though the
        // stamp is unchanged.
        m_loaded = false; // read the file as it stands on disk next time
        throw EIniFileError(QStringLiteral("The configuration file %1 could not be written: %2")
                                .arg(QDir::toNativeSeparators(m_fileName), reason));
    }
    // With the stamp of the file just written, the next refresh sees no change and keeps m_lines.
    m_stamp = currentStamp();
}

void IniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    // Refreshing first applies the edit to the file as it stands now, not to an older copy.
    refresh();
    setEntry(section, key, value);
    store();
}

void IniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::WriteDateTime(const QString &section, const QString &key, const QDateTime &value)
{
    // The date is written in the default locale, which ReadDateTime also parses with.
    WriteString(section, key, DateTimeToStr(value));
}

void IniFile::EraseSection(const QString &section)
{
    refresh();
    const int header = findSection(section);
    if (header < 0)
        return;
    // The header goes with every line up to the next header, comments and blank lines included.
    m_lines.erase(m_lines.begin() + header, m_lines.begin() + sectionEnd(header));
    store();
}

void IniFile::DeleteKey(const QString &section, const QString &key)
{
    refresh();
    const int i = findEntry(findSection(section), key);
    if (i < 0)
        return;
    // Only the first match goes; a later duplicate in the section then becomes the one that
    // counts.
    m_lines.erase(m_lines.begin() + i);
    store();
}

void IniFile::ReplaceSection(const QString &section, const Entries &entries)
{
    refresh();
    // The copy restores the lines when any entry fails its checks.
    const std::vector<Line> before = m_lines;
    try {
        int header = findSection(section);
        if (header >= 0) {
            // Keep the header where it stands, so the section keeps its place in the file.
            m_lines.erase(m_lines.begin() + header + 1, m_lines.begin() + sectionEnd(header));
        } else {
            if (section.contains(u']'))
                throw EIniFileError(QStringLiteral("The section name \"%1\" contains \"]\" and cannot be stored in the configuration file.").arg(section));
            checkStorable(QStringLiteral("section name"), section, false);
            m_lines.push_back(makeSection(section));
        }
        for (const auto &[key, value] : entries)
            setEntry(section, key, value);
    } catch (...) {
        // Rolling back means a refused entry leaves the file exactly as it was.
        m_lines = before; // all or nothing
        throw;
    }
    // One store() gives a single replacement of the file.
    store();
}

} // namespace vq
