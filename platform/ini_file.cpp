/*
 * Holds an INI file as one byte buffer, text_, described by 32-bit spans. lines_ lists every
 * non-header line in file order, and sections_ cuts that list into contiguous runs; section 0
 * always exists and holds the lines before the first header. Two open-addressing hash tables,
 * built by Reindex, map folded section names and (section index, folded key) pairs to the first
 * match. A lookup folds the query, hashes it and confirms candidates by folding the text again
 * from the spans. Edits append new text to text_ and move spans, so earlier spans stay valid, and
 * UpdateFile joins the spans back into a file.
 */
#include "platform/ini_file.h"
#include "platform/file_save.h"
#include <QString>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Blanks are space, tab, vertical tab and form feed; CR and LF are left out because they end lines
// and never reach a line's text.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// A lone quote character is no pair, because the size must be at least 2, so a value of just one
// double quote stays as it is.
bool HasQuotePair(std::string_view v) { return v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front(); }

std::string_view TrimView(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Case-insensitive lookup key. Names are nearly always ASCII; others go through Unicode folding.
std::string Fold(std::string_view s)
{
    // Trimmed before folding, so " Name " and "name" give the same lookup key.
    std::string t(TrimView(s));
    bool ascii = true;
    for (char& c : t) {
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    // Only a name holding a byte of 0x80 or more pays for the UTF-8 to QString round trip; pure
    // ASCII was already lowered in the loop above.
    if (!ascii)
        t = QString::fromUtf8(t.data(), qsizetype(t.size())).toCaseFolded().toStdString();
    return t;
}

// Returns the section name when the line is a section header.
bool ParseHeader(std::string_view line, std::string_view& name)
{
    const std::string_view trimmed = TrimView(line);
    if (trimmed.empty() || trimmed[0] != '[')
        return false;
    // The first ']' closes the name and anything after it is ignored, so "[a] ; note" is section
    // "a"; a '[' line without ']' is no header and stays an ordinary line.
    const size_t close = trimmed.find(']');
    if (close == std::string_view::npos)
        return false;
    name = TrimView(trimmed.substr(1, close - 1));
    return true;
}

// The key and value a line holds (outside section 0); false for comments, headers, blank
// lines and lines without '=' or without a key.
bool SplitLine(std::string_view raw, std::string_view& key, std::string_view& value)
{
    const std::string_view t = TrimView(raw);
    // A line starting with '[' is refused even without ']', so it never holds a key although Parse
    // keeps it among the lines.
    if (t.empty() || t[0] == ';' || t[0] == '[')
        return false;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = TrimView(t.substr(0, eq));
    value = TrimView(t.substr(eq + 1));
    // Only a pair of the same quote is stripped, and only once: 'x' gives x, a value opened by a
    // double quote and closed by a single one stays whole, and two double quotes on each side
    // leave one on each side.
    if (HasQuotePair(value))
        value = value.substr(1, value.size() - 2);
    // A line such as "=v" has an empty key and is treated like a line without '='.
    return !key.empty();
}

std::uint64_t Hash(std::string_view folded, std::uint64_t salt)
{
    // FNV-1a, salted with the section for keys
    std::uint64_t h = 1469598103934665603ull ^ (salt * 0x9E3779B97F4A7C15ull);
    for (unsigned char c : folded)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string CheckedSection(const std::string& section)
{
    std::string s = Trim(section);
    // The checks run on the trimmed name, and an empty name passes: "[]" is a header whose name is
    // empty.
    if (s.find_first_of("]\r\n") != std::string::npos)
        throw std::invalid_argument("INI section name cannot hold ']' or a line break: " + s);
    return s;
}

std::string CheckedKey(const std::string& key)
{
    std::string k = Trim(key);
    if (k.empty() || k.find_first_of("=\r\n") != std::string::npos || k[0] == '[' || k[0] == ';')
        throw std::invalid_argument("INI key cannot be empty, hold '=' or a line break, or start with '[' or ';': " + k);
    return k;
}

std::string OneLine(std::string v)
{
    // Example: "a\r\nb" becomes "a  b", with one blank for each break character.
    std::replace(v.begin(), v.end(), '\r', ' ');
    std::replace(v.begin(), v.end(), '\n', ' ');
    return v;
}

// The value as it goes into the file, so that reading it gives `v` back.
std::string Encoded(const std::string& v)
{
    // Example: " x" is written as " x" inside double quotes, and 'a' (with its single quotes)
    // inside double quotes too, which SplitLine strips back to 'a'. An empty value is written as
    // nothing after '='.
    if (!v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) || HasQuotePair(v)))
        return '"' + v + '"';
    return v;
}

} // namespace


TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName)
{
    // Section 0 is made first because every index elsewhere treats 0 as the nameless section, and
    // a missing file must still leave it in place.
    sections_.emplace_back();
    // O_NONBLOCK: a FIFO under this name must not hang the open; it is refused below.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR covers a path whose directory part is a file; both cases leave an empty file
        // holding only section 0.
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        throw EIniError("Unable to read " + fileName);
    }
    struct stat st {};
    // A FIFO, device or directory fails S_ISREG, and a stat size above kMaxFileBytes is refused
    // before any read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes;
    if (ok) {
        // Never more than the limit and one byte, whatever the size claims: files under /proc
        // claim 0 bytes and some of them never end.
        text_.reserve(size_t(st.st_size));
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // A read cut short by a signal is retried; a result of zero is end of file and ends
            // the loop without error.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            text_.append(buf, size_t(n));
            // The limit is checked against the bytes actually read, not the stat size.
            if (std::int64_t(text_.size()) > kMaxFileBytes) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    if (!ok) {
        // Swapping with an empty string frees the buffer's memory, not only its length, before the
        // throw.
        std::string().swap(text_);
        throw EIniError("Unable to read " + fileName);
    }
    Parse();
}

TIniFile::TIniFile(const std::string& fileName, Empty) : fileName_(fileName) { sections_.emplace_back(); }

TIniFile TIniFile::Replacing(const std::string& fileName) { return TIniFile(fileName, Empty{}); }

TIniFile::Span TIniFile::Store(const std::string& line)
{
    // Spans hold 32-bit offsets, so text_ may never pass UINT32_MAX bytes; the old text of
    // replaced or erased lines stays in text_, so repeated writes count toward this bound too.
    if (text_.size() + line.size() > UINT32_MAX)
        throw std::length_error("INI text too long");
    // An offset rather than a pointer, so the span stays valid when text_ reallocates.
    Span s{std::uint32_t(text_.size()), std::uint32_t(line.size())};
    text_ += line;
    return s;
}

void TIniFile::Parse()
{
    size_t pos = 0;
    // The mark is recognised only at the very start of text_; bom_ makes UpdateFile write it back.
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        pos = 3;
        bom_ = true;
    }
    // One entry per line break at most: no growth beyond what the file needs.
    lines_.reserve(size_t(std::count_if(text_.begin() + std::ptrdiff_t(pos), text_.end(),
                                        [](char c) { return c == '\n' || c == '\r'; })) + 1);
    while (pos < text_.size()) {
        size_t end = text_.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text_.size();
        const Span line{std::uint32_t(pos), std::uint32_t(end - pos)};
        pos = end;
        if (pos < text_.size())
            pos += (text_[pos] == '\r' && pos + 1 < text_.size() && text_[pos + 1] == '\n') ? 2 : 1;
        std::string_view name;
        if (ParseHeader(Text(line), name)) {
            const std::uint32_t at = std::uint32_t(lines_.size());
            // The header is not added to lines_; the new section starts with first == end == the
            // current line count and grows as lines follow.
            sections_.push_back(Section{line, at, at});
            continue;
        }
        lines_.push_back(line);
        // Each non-header line extends the most recent section, so the sections stay contiguous
        // and in file order over lines_.
        sections_.back().end = std::uint32_t(lines_.size());
    }
    Reindex();
}

std::string_view TIniFile::SectionName(std::uint32_t section) const
{
    std::string_view name;
    ParseHeader(Text(sections_[section].header), name);
    return name;
}

std::string_view TIniFile::KeyOf(std::uint32_t section, std::uint32_t line) const
{
    std::string_view key, value;
    // Section 0 never yields keys, even for "k=v" lines before the first header.
    if (section == 0 || !SplitLine(Text(lines_[sections_[section].first + line]), key, value))
        return {};
    return key;
}

void TIniFile::Insert(Table& t, Slot slot)
{
    // The table is at most half full, and its size is 16 times a power of two, so the mask works
    // and probing always reaches an empty cell. Example: the first insert into an empty table
    // gives (0+1)*2 > 0, so 16 cells; growing re-inserts every occupied slot into twice the space.
    if ((t.used + 1) * 2 > t.cells.size()) {
        std::vector<Slot> old = std::move(t.cells);
        t.cells.assign(std::max<size_t>(16, old.size() * 2), Slot{});
        t.used = 0;
        for (const Slot& s : old)
            if (s.section)
                Insert(t, s);
    }
    const size_t mask = t.cells.size() - 1;
    for (size_t i = size_t(slot.hash) & mask;; i = (i + 1) & mask)
        if (!t.cells[i].section) {
            t.cells[i] = slot;
            ++t.used;
            return;
        }
}

std::uint32_t TIniFile::FindSection(const std::string& folded, std::uint64_t hash) const
{
    const Table& t = sectionTable_;
    if (t.cells.empty())
        return 0;
    const size_t mask = t.cells.size() - 1;
    // Probing stops at the first empty cell; slots are never removed, only whole tables rebuilt,
    // so no deletion marker is needed.
    for (size_t i = size_t(hash) & mask; t.cells[i].section; i = (i + 1) & mask) {
        const Slot& s = t.cells[i];
        // A matching hash is confirmed by folding the stored name again, since the table keeps no
        // copy of the name.
        if (s.hash == hash && Fold(SectionName(s.section)) == folded)
            return s.section;
    }
    return 0;
}

std::uint32_t TIniFile::FindKey(std::uint32_t section, const std::string& folded, std::uint64_t hash) const
{
    const Table& t = keyTable_;
    // UINT32_MAX means not found because 0 is a valid line index.
    if (t.cells.empty() || section == 0)
        return UINT32_MAX;
    const size_t mask = t.cells.size() - 1;
    for (size_t i = size_t(hash) & mask; t.cells[i].section; i = (i + 1) & mask) {
        const Slot& s = t.cells[i];
        if (s.hash == hash && s.section == section && Fold(KeyOf(section, s.line)) == folded)
            return s.line;
    }
    return UINT32_MAX;
}

void TIniFile::Reindex()
{
    sectionTable_ = Table{};
    keyTable_ = Table{};
    for (std::uint32_t i = 1; i < sections_.size(); ++i) {
        const std::string name = Fold(SectionName(i));
        const std::uint64_t h = Hash(name, 0);
        // Only the first section of each folded name goes into the section table, and within each
        // section only the first line of each key, so later duplicates stay in lines_ but lookups
        // never return them.
        if (!FindSection(name, h))
            Insert(sectionTable_, Slot{h, i, 0});
        const Section& s = sections_[i];
        for (std::uint32_t j = 0; j < s.end - s.first; ++j) {
            const std::string_view key = KeyOf(i, j);
            if (key.empty())
                continue;
            const std::string folded = Fold(key);
            const std::uint64_t kh = Hash(folded, i);
            if (FindKey(i, folded, kh) == UINT32_MAX)
                Insert(keyTable_, Slot{kh, i, j});
        }
    }
}

void TIniFile::InsertLine(std::uint32_t section, std::uint32_t at, Span line)
{
    // at counts from the start of the section; every later section moves down by one so first and
    // end still cover its own lines. Key-table indices count from each section's start, so entries
    // in later sections stay right.
    lines_.insert(lines_.begin() + std::ptrdiff_t(sections_[section].first + at), line);
    ++sections_[section].end;
    for (size_t i = section + 1; i < sections_.size(); ++i) {
        ++sections_[i].first;
        ++sections_[i].end;
    }
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    const std::string fs = Fold(section);
    const std::uint32_t s = FindSection(fs, Hash(fs, 0));
    if (!s)
        return def;
    const std::string fk = Fold(key);
    const std::uint32_t line = FindKey(s, fk, Hash(fk, s));
    if (line == UINT32_MAX)
        return def;
    std::string_view k, value;
    SplitLine(Text(lines_[sections_[s].first + line]), k, value);
    return std::string(value);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const
{
    return StrToInt(ReadString(section, key, std::to_string(def)));
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string sec = CheckedSection(section);
    const std::string k = CheckedKey(key);
    const std::string v = OneLine(value);

    const std::string fs = Fold(sec);
    const std::uint64_t sh = Hash(fs, 0);
    std::uint32_t s = FindSection(fs, sh);
    if (!s) {
        // Keep a blank line between the last section and the new one.
        const std::uint32_t last = std::uint32_t(sections_.size() - 1);
        const Section& l = sections_[last];
        // Example: for "[a]\nx=1" the last line "x=1" is not blank, so a blank line goes in before
        // "[b]". An empty file (section 0 with no lines) gets no leading blank, while a last
        // section with no lines still gets one.
        if (l.first == l.end ? last != 0 : !TrimView(Text(lines_[l.end - 1])).empty())
            InsertLine(last, l.end - l.first, Span{});
        const std::uint32_t at = std::uint32_t(lines_.size());
        sections_.push_back(Section{Store("[" + sec + "]"), at, at});
        s = std::uint32_t(sections_.size() - 1);
        // Added straight to the table: no existing index moved, so no Reindex is needed.
        Insert(sectionTable_, Slot{sh, s, 0});
    }

    const std::string fk = Fold(k);
    const std::uint64_t kh = Hash(fk, s);
    const std::uint32_t found = FindKey(s, fk, kh);
    if (found != UINT32_MAX) {
        Span& line = lines_[sections_[s].first + found];
        // The key keeps the file's spelling: writing "KEY" over "Key=1" gives "Key=...". The line
        // index stays, so the key table is unchanged; the old text stays in text_ with no span on
        // it.
        line = Store(std::string(KeyOf(s, found)) + "=" + Encoded(v));
    } else {
        // After the last non-blank line, so blank lines that part it from the next section stay;
        // only those blank lines, which hold no keys, move down.
        const Section& sc = sections_[s];
        std::uint32_t at = sc.end - sc.first;
        while (at > 0 && TrimView(Text(lines_[sc.first + at - 1])).empty())
            --at;
        InsertLine(s, at, Store(k + "=" + Encoded(v)));
        // at is the new line's index inside the section, the value FindKey reports for it.
        Insert(keyTable_, Slot{kh, s, at});
    }
    modified_ = true;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    // to_string gives plain decimal, which ReadInteger turns back into the same int.
    WriteString(section, key, std::to_string(value));
}

bool TIniFile::SectionExists(const std::string& section) const
{
    const std::string fs = Fold(section);
    return FindSection(fs, Hash(fs, 0)) != 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    const std::string fs = Fold(section);
    const std::uint32_t s = FindSection(fs, Hash(fs, 0));
    const std::string fk = Fold(key);
    return s && FindKey(s, fk, Hash(fk, s)) != UINT32_MAX;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const
{
    std::vector<std::string> out;
    const std::string fs = Fold(section);
    const std::uint32_t s = FindSection(fs, Hash(fs, 0));
    if (!s)
        return out;
    for (std::uint32_t j = 0; j < sections_[s].end - sections_[s].first; ++j) {
        const std::string_view key = KeyOf(s, j);
        if (key.empty())
            continue;
        const std::string fk = Fold(key);
        // A key is listed only at its first line, so a repeated key appears once, spelt as at its
        // first occurrence.
        if (FindKey(s, fk, Hash(fk, s)) == j)
            out.emplace_back(key);
    }
    return out;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> out;
    for (std::uint32_t i = 1; i < sections_.size(); ++i) {
        const std::string fs = Fold(SectionName(i));
        // Only the index FindSection returns is listed, so each folded name appears once, spelt as
        // in its first section.
        if (FindSection(fs, Hash(fs, 0)) == i)
            out.emplace_back(SectionName(i));
    }
    return out;
}

void TIniFile::EraseSection(const std::string& section)
{
    const std::string folded = Fold(section);
    // When no section matches, nothing changes and modified_ stays as it was.
    if (!FindSection(folded, Hash(folded, 0)))
        return;
    std::vector<Span> lines;
    std::vector<Section> sections;
    for (std::uint32_t i = 0; i < sections_.size(); ++i) {
        // Every section with the folded name is dropped with its header and lines, not only the
        // first; section 0 is always kept. Their text stays in text_ with no span pointing at it.
        if (i > 0 && Fold(SectionName(i)) == folded)
            continue;
        Section s = sections_[i];
        const std::uint32_t first = std::uint32_t(lines.size());
        lines.insert(lines.end(), lines_.begin() + s.first, lines_.begin() + s.end);
        s.first = first;
        s.end = std::uint32_t(lines.size());
        sections.push_back(s);
    }
    lines_ = std::move(lines);
    sections_ = std::move(sections);
    // Sections after the erased ones have new indices, and key hashes are salted by index, so both
    // tables are rebuilt.
    Reindex();
    modified_ = true;
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    const std::string fs = Fold(section);
    const std::uint32_t s = FindSection(fs, Hash(fs, 0));
    const std::string folded = Fold(key);
    if (!s || FindKey(s, folded, Hash(folded, s)) == UINT32_MAX)
        return;
    std::uint32_t removed = 0;
    // Walking from the end keeps the indices of lines still to visit valid while erasing; every
    // line of the key in this section goes, while sections later in the file with the same name
    // keep theirs.
    for (std::uint32_t j = sections_[s].end - sections_[s].first; j-- > 0;) {
        const std::string_view k = KeyOf(s, j);
        if (!k.empty() && Fold(k) == folded) {
            lines_.erase(lines_.begin() + std::ptrdiff_t(sections_[s].first + j));
            ++removed;
        }
    }
    sections_[s].end -= removed;
    for (size_t i = s + 1; i < sections_.size(); ++i) {
        sections_[i].first -= removed;
        sections_[i].end -= removed;
    }
    // Lines after the erased ones moved inside the section, so the stored line indices no longer
    // match and the tables are rebuilt.
    Reindex();
    modified_ = true;
}

void TIniFile::UpdateFile()
{
    if (!modified_)
        return;
    // The mark goes back too: a first line that begins with a second one must not lose its
    // meaning on the next read.
    std::string text = bom_ ? "\xEF\xBB\xBF" : "";
    // Section 0 has no header line; every line is ended with LF, so CR or CRLF breaks become LF
    // and a file without a final break gains one.
    for (size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        if (i > 0)
            text.append(Text(s.header)).push_back('\n');
        for (std::uint32_t j = s.first; j < s.end; ++j)
            text.append(Text(lines_[j])).push_back('\n');
    }
    // If SaveFileWhole throws, modified_ stays true, so a later UpdateFile tries again.
    SaveFileWhole(fileName_, text);
    modified_ = false;
}
