#pragma once

#include "foundation/Exception.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace cvl {

class TIniDocument;

// A write the settings file refused: "Unable to write to <file>".
class EIniFileException : public Exception
{
public:
    using Exception::Exception;
};

// An INI file with the rules of the Windows profile functions: names compared without regard to
// case, values trimmed and stripped of outer quotes on read and cut to 2,047 characters, new keys
// at the end of their section, new sections at the end of the file, CRLF lines, Windows-1252
// text. Nothing is cached: every call reads the file anew, and every change replaces the whole
// file atomically, so another program sharing it sees a whole file, old or new, at any moment.
// A change that changes nothing writes nothing; the changes of one step go in one replacement
// through TIniFileBatch.
class TIniFile
{
public:
    explicit TIniFile(const QString& fileName);
    virtual ~TIniFile();
    Q_DISABLE_COPY_MOVE(TIniFile)

    const QString& FileName() const { return FFileName; }

    virtual QString ReadString(const QString& section, const QString& ident,
                               const QString& def) const;
    virtual void WriteString(const QString& section, const QString& ident, const QString& value);
    virtual int ReadInteger(const QString& section, const QString& ident, int def) const;
    virtual void WriteInteger(const QString& section, const QString& ident, int value);
    virtual bool ReadBool(const QString& section, const QString& ident, bool def) const;
    virtual void WriteBool(const QString& section, const QString& ident, bool value);
    virtual double ReadFloat(const QString& section, const QString& ident, double def) const;
    virtual void WriteFloat(const QString& section, const QString& ident, double value);
    virtual QDateTime ReadDateTime(const QString& section, const QString& ident,
                                   const QDateTime& def) const;
    virtual void WriteDateTime(const QString& section, const QString& ident,
                               const QDateTime& value);

    bool SectionExists(const QString& section) const;
    virtual bool ValueExists(const QString& section, const QString& ident) const;
    // Key names of the section, in file order.
    virtual QStringList ReadSection(const QString& section) const;
    // Section names, in file order.
    virtual QStringList ReadSections() const;
    // "name=value" lines of the section, values as read by ReadString.
    virtual QStringList ReadSectionValues(const QString& section) const;
    virtual void EraseSection(const QString& section);
    virtual void DeleteKey(const QString& section, const QString& ident);
    // Nothing is buffered; kept for callers written against the buffered variants.
    virtual void UpdateFile() {}

    // Integer text as the suite reads it: decimal, "$" or "0x" hexadecimal, optional sign;
    // anything else (or out of range) gives def.
    static int StrToIntDef(const QString& text, int def);

protected:
    // An edit of the document that says whether it changed anything.
    using TChange = std::function<bool(TIniDocument&)>;

    // The whole file as it is now, with the changes of an open batch applied; an empty document
    // when it is missing or unreadable, and then *Unreadable (when given) tells which.
    TIniDocument LoadDocument(bool* Unreadable = nullptr) const;
    // Replaces the file with the document, atomically; throws EIniFileException.
    void SaveDocument(const TIniDocument& document);
    // Loads, lets `change` edit, and saves when it reports a change; within a batch the change is
    // kept for the batch's one write. `change` is kept beyond the call: it owns what it uses.
    void Modify(const TChange& change);

private:
    friend class TIniFileBatch;
    // Applies the changes to the file as it is now and saves it once when any changed it.
    void Apply(const std::vector<TChange>& changes);

    QString FFileName;
    int FBatchDepth = 0;
    std::vector<TChange> FPending; // the open batch's changes, in order
};

// One write of a settings file for all the changes of one step. While a batch is open, the
// writes through the file object are held in memory, and every read through that object sees
// them over the file as it is on disk. Commit applies them to the file as it is then (changes
// that other programs made meanwhile stay) and replaces it once, or not at all when they change
// nothing; it throws EIniFileException as a single write would. A batch that ends without Commit
// (an early return, an exception) still writes what it holds, as the single writes would have,
// and keeps quiet about a failure, since another outcome is already on its way. Batches nest:
// the outermost one writes.
class TIniFileBatch
{
public:
    explicit TIniFileBatch(TIniFile& file);
    ~TIniFileBatch();
    Q_DISABLE_COPY_MOVE(TIniFileBatch)

    void Commit();

private:
    TIniFile& FFile;
    bool FEnded = false;
};

} // namespace cvl
