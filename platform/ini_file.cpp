#include "platform/ini_file.h"
#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

bool HasQuotePair(const std::string& v) { return v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front(); }

// Case-insensitive lookup key. Names are nearly always ASCII; others go through Unicode folding.
std::string Fold(const std::string& s)
{
    std::string t = Trim(s);
    bool ascii = true;
    for (char& c : t) {
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    if (!ascii)
        t = QString::fromUtf8(t.data(), qsizetype(t.size())).toCaseFolded().toStdString();
    return t;
}

// Returns the section name when the line is a section header.
bool ParseHeader(const std::string& trimmed, std::string& name)
{
    if (trimmed.empty() || trimmed[0] != '[')
        return false;
    const size_t close = trimmed.find(']');
    if (close == std::string::npos)
        return false;
    name = Trim(trimmed.substr(1, close - 1));
    return true;
}

std::string CheckedSection(const std::string& section)
{
    std::string s = Trim(section);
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
    std::replace(v.begin(), v.end(), '\r', ' ');
    std::replace(v.begin(), v.end(), '\n', ' ');
    return v;
}

// The value as it goes into the file, so that reading it gives `v` back.
std::string Encoded(const std::string& v)
{
    if (!v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) || HasQuotePair(v)))
        return '"' + v + '"';
    return v;
}

} // namespace

void TIniFile::Section::Reindex()
{
    keys.clear();
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].key.empty())
            keys.emplace(Fold(lines[i].key), i); // emplace keeps the first
}

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName)
{
    sections_.emplace_back();
    // O_NONBLOCK: a FIFO under this name must not hang the open; it is refused below.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        throw EIniError("Unable to read " + fileName);
    }
    std::string text;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        text.reserve(size_t(st.st_size));
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            text.append(buf, size_t(n));
        }
    }
    ::close(fd);
    if (!ok)
        throw EIniError("Unable to read " + fileName);
    Parse(text);
}

void TIniFile::Parse(const std::string& text)
{
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    Section* cur = &sections_[0];
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        Line line;
        line.raw = text.substr(pos, end - pos);
        pos = end;
        if (pos < text.size())
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;

        const std::string t = Trim(line.raw);
        std::string name;
        if (ParseHeader(t, name)) {
            Section& s = sections_.emplace_back();
            s.name = std::move(name);
            s.header = std::move(line.raw);
            cur = &s;
            continue;
        }
        const size_t eq = t.find('=');
        if (cur != &sections_[0] && !t.empty() && t[0] != ';' && t[0] != '[' && eq != std::string::npos) {
            line.key = Trim(t.substr(0, eq));
            line.value = Trim(t.substr(eq + 1));
            if (HasQuotePair(line.value))
                line.value = line.value.substr(1, line.value.size() - 2);
        }
        cur->lines.push_back(std::move(line));
    }
    for (Section& s : sections_)
        s.Reindex();
    ReindexSections();
}

void TIniFile::ReindexSections()
{
    sectionIndex_.clear();
    for (size_t i = 1; i < sections_.size(); ++i)
        sectionIndex_.emplace(Fold(sections_[i].name), i);
}

TIniFile::Section* TIniFile::Find(const std::string& section)
{
    const auto it = sectionIndex_.find(Fold(section));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const TIniFile::Section* TIniFile::Find(const std::string& section) const
{
    return const_cast<TIniFile*>(this)->Find(section);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    const Section* s = Find(section);
    if (!s)
        return def;
    const auto it = s->keys.find(Fold(key));
    return it == s->keys.end() ? def : s->lines[it->second].value;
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

    Section* s = Find(sec);
    if (!s) {
        // Keep a blank line between the last section and the new one.
        Section& last = sections_.back();
        if (last.lines.empty() ? !last.header.empty() : !Trim(last.lines.back().raw).empty())
            last.lines.push_back(Line{});
        Section& added = sections_.emplace_back();
        added.name = sec;
        added.header = "[" + sec + "]";
        sectionIndex_.emplace(Fold(sec), sections_.size() - 1);
        s = &added;
    }

    const std::string folded = Fold(k);
    const auto it = s->keys.find(folded);
    if (it != s->keys.end()) {
        Line& line = s->lines[it->second];
        line.raw = line.key + "=" + Encoded(v);
        line.value = v;
    } else {
        // After the last non-blank line, so blank lines that part it from the next section stay.
        size_t at = s->lines.size();
        while (at > 0 && Trim(s->lines[at - 1].raw).empty())
            --at;
        s->lines.insert(s->lines.begin() + ptrdiff_t(at), Line{k + "=" + Encoded(v), k, v});
        s->keys.emplace(folded, at); // only blank lines, which hold no keys, moved down
    }
    modified_ = true;
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

bool TIniFile::SectionExists(const std::string& section) const { return Find(section) != nullptr; }

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    const Section* s = Find(section);
    return s && s->keys.count(Fold(key)) > 0;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const
{
    std::vector<std::string> out;
    const Section* s = Find(section);
    if (!s)
        return out;
    for (size_t i = 0; i < s->lines.size(); ++i) {
        const Line& line = s->lines[i];
        if (!line.key.empty() && s->keys.at(Fold(line.key)) == i)
            out.push_back(line.key);
    }
    return out;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> out;
    for (size_t i = 1; i < sections_.size(); ++i)
        if (sectionIndex_.at(Fold(sections_[i].name)) == i)
            out.push_back(sections_[i].name);
    return out;
}

void TIniFile::EraseSection(const std::string& section)
{
    const std::string folded = Fold(section);
    if (!sectionIndex_.count(folded))
        return;
    sections_.erase(std::remove_if(sections_.begin() + 1, sections_.end(),
                                   [&](const Section& s) { return Fold(s.name) == folded; }),
                    sections_.end());
    ReindexSections();
    modified_ = true;
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    Section* s = Find(section);
    const std::string folded = Fold(key);
    if (!s || !s->keys.count(folded))
        return;
    std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && Fold(l.key) == folded; });
    s->Reindex();
    modified_ = true;
}

void TIniFile::UpdateFile()
{
    if (!modified_)
        return;
    std::string text;
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (i > 0)
            text.append(sections_[i].header).push_back('\n');
        for (const Line& line : sections_[i].lines)
            text.append(line.raw).push_back('\n');
    }
    // QSaveFile writes a temporary file in the target's folder, syncs it and renames it over
    // the target (keeping the old file's permissions), so the old file survives any failure.
    QSaveFile f(QFile::decodeName(QByteArray::fromStdString(fileName_)));
    const bool ok = f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size())
        && f.commit();
    if (!ok)
        throw EIniError("Unable to write to " + fileName_);
    modified_ = false;
}
