#pragma once
// TCDDVDBurner: writes discs by running cdrecord (wodim) and mkisofs (genisoimage) as child
// processes: lists the writers cdrecord sees (from one -scanbus run), reads the disc type,
// ejects, writes a DVD-Video folder or an ISO image. Every tool is run from an argument vector,
// never through a shell.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <string>
#include <vector>

#include "platform/process_runner.h"

using TTextListEvent = std::function<void(QObject* Sender, const QStringList& TextList)>;

// One tool job: runs its argument vectors one after another and cuts their joined standard
// output and error into lines. A run marked `required` that fails ends the job there.
struct TToolJobStep {
    std::vector<std::string> argv;
    bool required = false;  // later steps need this one
    bool decisive = false;  // its failure makes the whole job a failure
};

class TCMD : public QThread {
    Q_OBJECT
public:
    TCMD(std::vector<TToolJobStep> steps, QObject* parent = nullptr);
    ~TCMD() override;
    QStringList Lines() const { return lines_; } // after the end
    bool Failed() const { return failed_; }      // a decisive step failed or did not start
    void Cancel() { canceller_.Cancel(); }

protected:
    void run() override;

private:
    std::vector<TToolJobStep> steps_;
    TToolCanceller canceller_;
    QStringList lines_;
    bool failed_ = false;
};

// The same, run by a caller that waits for it.
class TCMDpro : public TCMD {
    Q_OBJECT
public:
    using TCMD::TCMD;
};

// Cuts tool output into lines: the first line runs up to the first line feed; every later line
// starts with the line feed that ended the line before; text after the last line feed is dropped.
QStringList CutLines(const std::string& text);

// The four line searches (positions count from 1; keys compare case-insensitively).
bool FindStr(const QString& key, const QStringList& list);
QString FindStr(const QString& key, const QStringList& list, int index, int count);
void FindStr(const QString& key, const QStringList& list, QStringList& out, int index, int count);
QString FindStr(const QString& key, const QStringList& list, const QString& ch);

// The drives of a -scanbus output, one per line that names a CD-ROM drive: the address (the five
// characters after the line's leading line feed and tab) and the name from the line's quoted
// vendor, identification and revision (the address when it has none).
void ParseScanbus(const QStringList& lines, QStringList& ids, QStringList& names);

class TCDDVDBurner : public QObject {
    Q_OBJECT
public:
    explicit TCDDVDBurner(QObject* owner = nullptr);
    ~TCDDVDBurner() override; // ends a running tool and waits for it

    TTextListEvent OnGetTextDone;
    TTextListEvent OnGetDeviceDone;
    TTextListEvent OnGetBurnDone;

    void SetExe(const QString& cdrecord, const QString& mkisofs);
    void SetDriver(int index);
    // Each start returns false when refused: another command still runs, or no drive is chosen.
    bool GetText(const std::vector<std::string>& argv);
    bool GetDriverID();
    QString GetDiscType();
    bool Eject();
    bool BurnFolder(const QString& folder, const QString& isoFile);
    bool BurnISO(const QString& isoFile);

    QStringList Lines() const { return lines_; }
    QStringList DeviceIds() const { return deviceIds_; }
    int Mode() const { return mode_; }
    // A free-running command runs, or its end has not been handled yet.
    bool Busy() const { return endPending_; }

private:
    bool RunCMD(std::vector<TToolJobStep> steps);
    bool RunCMDpro(std::vector<TToolJobStep> steps);
    void CMDOnTerminate(TCMD* sender);
    bool DriveId(std::string& id) const;

    TCMD* cmd_ = nullptr;
    bool endPending_ = false;
    TCMDpro* cmdPro_ = nullptr;
    int mode_ = 0; // 0 plain text, 1 drive scan, 9 disc write
    int driver_ = 0;
    QStringList deviceIds_;
    std::string cdrecordPath_;
    std::string mkisofsPath_;
    QStringList lines_;
};
