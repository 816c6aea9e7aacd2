#pragma once
// INI files with the semantics of Windows private-profile files, kept in memory.
//
// Reading: sections and keys are matched without regard to case; the first matching section
// and, inside it, the first matching key win. A value is trimmed and one matching pair of
// surrounding quotes (" or ') is stripped. Lines starting with ';' are comments; lines before
// the first section and lines without '=' are kept but hold no keys. CRLF, LF and lone CR all
// end a line; a UTF-8 byte order mark is skipped (and written back with the file).
//
// Writing: changes stay in memory until UpdateFile(), which writes the whole file as UTF-8
// with LF through SaveFileWhole (platform/file_save.h), so a failed save leaves the old file
// byte for byte. An existing key's line is replaced where it stands;
// a new key goes after the last non-blank line of its section, a new section at the end of the
// file. Every line that was not changed (comments, foreign sections and keys) is written back
// byte for byte. Without UpdateFile() changes are dropped: a destructor cannot report a failure.
#include "platform/errors.h"
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TIniFile {
public:
    // Reads the file once. A missing file (or one under a path that cannot exist) is an empty
    // file. An existing path that cannot be read, or is not a regular file, throws EIniError
    // "Unable to read <name>": treating it as empty would let UpdateFile() replace content
    // that was never seen.
    explicit TIniFile(const std::string& fileName);
    // Starts empty without reading the file: UpdateFile() replaces it whole, so nothing of an
    // earlier content stays (and an unreadable old file is no obstacle).
    static TIniFile Replacing(const std::string& fileName);

    const std::string& FileName() const { return fileName_; }

    // The value, or def when the section or key is missing. A key with an empty value reads "".
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // ReadString with the default's decimal text, then StrToInt: throws EConvertError when
    // the stored text is not a decimal int32 (an empty value included).
    int ReadInteger(const std::string& section, const std::string& key, int def) const;

    // Section and key names are trimmed. A key that cannot stand on a line of its own (empty,
    // containing '=', CR or LF, or starting with '[' or ';') and a section name containing ']',
    // CR or LF throw std::invalid_argument: they are programming errors, and writing them
    // would produce a line that reads back as something else.
    // CR and LF in a value are replaced by blanks: a value is one line, and a break would let
    // its text start new keys or sections. A value that the reader would change (blanks at
    // either end, or a surrounding pair of quotes) is written inside double quotes, so it
    // reads back as written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    // Keys of the first matching section in file order, each once, spelt as in the file.
    std::vector<std::string> ReadSection(const std::string& section) const;
    // Section names in file order, each once, spelt as in the file.
    std::vector<std::string> ReadSections() const;
    // Removes every section of that name with its lines.
    void EraseSection(const std::string& section);
    // Removes the key's lines from the first matching section.
    void DeleteKey(const std::string& section, const std::string& key);

    // Writes the file when anything changed since it was read or last written; throws EIniError
    // "Unable to write to <name>" when it cannot.
    void UpdateFile();
    bool Modified() const { return modified_; }

    // Larger files are refused with EIniError "Unable to read <name>": no real settings, sidecar or
    // project file comes near it, and everything read is kept in memory.
    static constexpr std::int64_t kMaxFileBytes = 8 << 20;

private:
    struct Empty {};
    TIniFile(const std::string& fileName, Empty);

    // The text of a line: a stretch of text_, which holds the file as read followed by the
    // lines written since. A line costs eight bytes beside its text; keys and values are found
    // in the text when asked for.
    struct Span {
        std::uint32_t pos = 0;
        std::uint32_t len = 0;
    };
    // Section 0 holds the lines before the first header; it has no name and no keys. The lines
    // of section i are lines_[first, end); its header line is not among them.
    struct Section {
        Span header;
        std::uint32_t first = 0;
        std::uint32_t end = 0;
    };
    // One entry of an open-addressing table: a section by its folded name, or a key by its
    // section and folded name, pointing at the first one in the file.
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t section = 0; // 0: empty slot (section 0 holds no names)
        std::uint32_t line = 0;    // key tables: line index inside the section
    };
    struct Table {
        std::vector<Slot> cells;
        std::size_t used = 0;
    };

    std::string_view Text(Span s) const { return std::string_view(text_).substr(s.pos, s.len); }
    Span Store(const std::string& line);
    std::string_view SectionName(std::uint32_t section) const;
    // The trimmed key of line `line` of a section, empty when it holds none.
    std::string_view KeyOf(std::uint32_t section, std::uint32_t line) const;
    std::uint32_t FindSection(const std::string& folded, std::uint64_t hash) const;
    // Index inside the section of the first line holding the key, or UINT32_MAX.
    std::uint32_t FindKey(std::uint32_t section, const std::string& folded, std::uint64_t hash) const;
    static void Insert(Table& t, Slot slot);
    void Reindex();
    void Parse();
    void InsertLine(std::uint32_t section, std::uint32_t at, Span line);

    std::string fileName_;
    std::string text_;
    std::vector<Span> lines_;
    std::vector<Section> sections_;
    Table sectionTable_;
    Table keyTable_;
    bool bom_ = false; // the file began with a UTF-8 byte order mark, written back with it
    bool modified_ = false;
};
