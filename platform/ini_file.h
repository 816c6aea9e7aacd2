#pragma once
// INI files with the semantics of Windows private-profile files, kept in memory.
//
// Reading: sections and keys are matched without regard to case; the first matching section
// and, inside it, the first matching key win. A value is trimmed and one matching pair of
// surrounding quotes (" or ') is stripped. Lines starting with ';' are comments; lines before
// the first section and lines without '=' are kept but hold no keys. CRLF, LF and lone CR all
// end a line; a UTF-8 byte order mark is skipped.
//
// Writing: changes stay in memory until UpdateFile(), which writes the whole file as UTF-8
// with LF to a temporary file in the same folder, syncs it and renames it over the target, so
// a failed save leaves the old file intact. An existing key's line is replaced where it stands;
// a new key goes after the last non-blank line of its section, a new section at the end of the
// file. Every line that was not changed (comments, foreign sections and keys) is written back
// byte for byte. Without UpdateFile() changes are dropped: a destructor cannot report a failure.
#include "platform/errors.h"
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class TIniFile {
public:
    // Reads the file once. A missing file (or one under a path that cannot exist) is an empty
    // file. An existing path that cannot be read, or is not a regular file, throws EIniError
    // "Unable to read <name>": treating it as empty would let UpdateFile() replace content
    // that was never seen.
    explicit TIniFile(const std::string& fileName);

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

private:
    struct Line {
        std::string raw;   // the line as it stands in the file
        std::string key;   // empty for lines that hold no key
        std::string value; // the value as read (trimmed, quotes stripped)
    };
    struct Section {
        std::string name;   // as spelt in the header
        std::string header; // the header line as it stands in the file
        std::vector<Line> lines;                       // header not included
        std::unordered_map<std::string, size_t> keys; // folded key -> first line holding it
        void Reindex();
    };

    void Parse(const std::string& text);
    Section* Find(const std::string& section);
    const Section* Find(const std::string& section) const;
    void ReindexSections();

    std::string fileName_;
    // sections_[0] holds the lines before the first header; it has no name and no keys.
    std::vector<Section> sections_;
    std::unordered_map<std::string, size_t> sectionIndex_; // folded name -> first section
    bool modified_ = false;
};
