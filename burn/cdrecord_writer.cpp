/*
 * Runs cdrecord and mkisofs jobs on TCMD threads and reads their output back as lines. A job is a
 * list of TToolJobStep argument vectors run in order. RunCMD starts a job without waiting and
 * hands its end to CMDOnTerminate through a queued finished signal, while RunCMDpro starts one and
 * blocks until it ends. CMDOnTerminate takes the lines and acts on mode_, which each starting
 * method sets: 0 passes the text on, 1 parses a -scanbus into deviceIds_ and drive names, and 9
 * turns a write into a one-line result. The FindStr overloads and ParseScanbus pick fields out of
 * lines by fixed 1-based positions.
 */
#include "burn/cdrecord_writer.h"

namespace {

// A path that a tool cannot take for an option.
std::string PlainPath(const std::string& path)
{
    // Example: -x.iso becomes ./-x.iso, so the tool reads it as a file rather than an option; an
    // empty path stays empty.
    if (!path.empty() && path[0] == '-')
        return "./" + path;
    return path;
}

// Delphi-style Copy: count characters from 1-based position index, clipped to the text.
QString Copy(const QString& s, int index, int count)
{
    // A start out of range or a count of zero or less gives an empty string, and mid clips a count
    // that runs past the end. Example: in a line made of a line feed, a tab and 0,1,0, position 3
    // with count 5 gives 0,1,0.
    if (index < 1 || index > s.size() || count <= 0)
        return QString();
    return s.mid(index - 1, count);
}

} // namespace

// ---- command threads ----------------------------------------------------------------------

TCMD::TCMD(std::vector<TToolJobStep> steps, QObject* parent) : QThread(parent), steps_(std::move(steps)) {}

TCMD::~TCMD()
{
    // Cancel comes first so a running tool is ended; wait then makes sure the thread is done
    // before steps_ and canceller_ go away.
    Cancel();
    wait();
}

void TCMD::run()
{
    std::string text;
    for (const TToolJobStep& step : steps_) {
        // Checked before each step, so a cancel also stops the job between steps.
        if (canceller_.Cancelled())
            break;
        TToolRun run(step.argv);
        // Attached only while this run is live, so Cancel reaches the tool that is running now.
        canceller_.Attach(&run);
        const bool ok = run.Run();
        canceller_.Detach(&run);
        // Each step's standard output and then its error text are appended in that order, not
        // interleaved.
        text += run.Output();
        text += run.ErrorText();
        if (!run.Started()) {
            // What a shell would have said; the error line also keeps a write from being "Done."
            text += "\nError: cannot start " + (step.argv.empty() ? std::string() : step.argv[0]) + "\n";
        }
        // A decisive failure marks the job failed, but later steps still run; a required failure
        // also stops the job here.
        if (!ok && step.decisive)
            failed_ = true;
        if (!ok && step.required) {
            failed_ = true;
            break;
        }
    }
    // lines_ is set only once, at the very end, which is why Lines is read only after the thread
    // has finished.
    lines_ = CutLines(text);
}

QStringList CutLines(const std::string& bytes)
{
    const QString text = QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size()));
    QStringList lines;
    qsizetype start = 0;
    bool first = true;
    for (;;) {
        // start sits on the line feed that ended the previous line, so the search begins one past
        // it. Example: a, LF, b, LF, c gives a and then LF b; the trailing c is dropped.
        const qsizetype lf = text.indexOf(QLatin1Char('\n'), first ? start : start + 1);
        if (lf < 0)
            break;
        lines << text.mid(start, lf - start);
        start = lf; // later lines keep the line feed as their first character
        first = false;
    }
    return lines;
}

bool FindStr(const QString& key, const QStringList& list)
{
    for (const QString& line : list)
        if (line.contains(key, Qt::CaseInsensitive))
            return true;
    return false;
}

// Only the first matching line counts, and index and count are positions in that whole line, not
// offsets from key.
QString FindStr(const QString& key, const QStringList& list, int index, int count)
{
    for (const QString& line : list)
        if (line.contains(key, Qt::CaseInsensitive))
            return Copy(line, index, count);
    return QString();
}

void FindStr(const QString& key, const QStringList& list, QStringList& out, int index, int count)
{
    out.clear();
    // An empty key leaves out empty.
    if (key.isEmpty())
        return;
    for (const QString& line : list) {
        for (qsizetype at = line.indexOf(key, 0, Qt::CaseInsensitive); at >= 0;
             at = line.indexOf(key, at + 1, Qt::CaseInsensitive)) {
            // The part is cut from the same line positions for every occurrence of key.
            const QString part = Copy(line, index, count);
            // Keeps only parts in the address shape, with commas as the second and fourth
            // characters, such as 0,1,0.
            if (part.size() >= 4 && part[1] == QLatin1Char(',') && part[3] == QLatin1Char(','))
                out << part;
        }
    }
}

QString FindStr(const QString& key, const QStringList& list, const QString& ch)
{
    for (const QString& line : list) {
        if (!line.contains(key, Qt::CaseInsensitive))
            continue;
        // Returns the first matching line from the first character of ch onward. An empty ch, or
        // one not found there, gives an empty result without looking at later lines.
        const qsizetype at = ch.isEmpty() ? -1 : line.indexOf(ch.left(1));
        return at < 0 ? QString() : line.mid(at);
    }
    return QString();
}

void ParseScanbus(const QStringList& lines, QStringList& ids, QStringList& names)
{
    ids.clear();
    names.clear();
    const QString key = QStringLiteral("CD-ROM");
    for (const QString& line : lines) {
        if (!line.contains(key, Qt::CaseInsensitive))
            continue;
        QStringList address;
        FindStr(key, QStringList{line}, address, 3, 5);
        // A CD-ROM line without an address in that place adds no drive, so ids and names stay
        // parallel.
        if (address.isEmpty())
            continue;
        // The scan line itself names the drive: 'vendor' 'identification' 'revision'.
        QStringList fields;
        // Collects at most three quoted fields; a quote that is never closed ends the collection.
        for (qsizetype open = line.indexOf(QLatin1Char('\'')); open >= 0 && fields.size() < 3;) {
            const qsizetype close = line.indexOf(QLatin1Char('\''), open + 1);
            if (close < 0)
                break;
            fields << line.mid(open + 1, close - open - 1);
            open = line.indexOf(QLatin1Char('\''), close + 1);
        }
        ids << address.front();
        names << (fields.isEmpty() ? address.front() : fields.join(QLatin1Char(' ')));
    }
}

// ---- the component ------------------------------------------------------------------------

TCDDVDBurner::TCDDVDBurner(QObject* owner) : QObject(owner) {}

TCDDVDBurner::~TCDDVDBurner()
{
    if (cmd_) {
        // Disconnecting first keeps a queued finished signal from reaching CMDOnTerminate on an
        // object being destroyed.
        cmd_->disconnect(this);
        delete cmd_; // ends its tool and waits
    }
    delete cmdPro_;
}

void TCDDVDBurner::SetExe(const QString& cdrecord, const QString& mkisofs)
{
    cdrecordPath_ = cdrecord.toStdString();
    mkisofsPath_ = mkisofs.toStdString();
}

void TCDDVDBurner::SetDriver(int index)
{
    driver_ = index;
}

bool TCDDVDBurner::DriveId(std::string& id) const
{
    // driver_ starts at 0, so after a scan the first drive is used until SetDriver picks another.
    // An index left stale by a rescan that found fewer drives is refused here.
    if (driver_ < 0 || driver_ >= deviceIds_.size())
        return false;
    id = deviceIds_[driver_].toStdString();
    return true;
}

bool TCDDVDBurner::RunCMD(std::vector<TToolJobStep> steps)
{
    // Busy stays true from the start until CMDOnTerminate has run, so the delete below only ever
    // meets a finished thread or null.
    if (Busy())
        return false;
    lines_.clear();
    delete cmd_; // only the last thread of each kind is kept
    cmd_ = new TCMD(std::move(steps));
    // Set before the thread starts, so refusal checks made during the run already see it.
    endPending_ = true;
    TCMD* cmd = cmd_;
    // The connection is queued, so CMDOnTerminate runs on this object's thread after the worker
    // has finished; the captured pointer says which thread ended.
    connect(cmd, &QThread::finished, this, [this, cmd] { CMDOnTerminate(cmd); }, Qt::QueuedConnection);
    cmd->start();
    return true;
}

bool TCDDVDBurner::RunCMDpro(std::vector<TToolJobStep> steps)
{
    if (Busy())
        return false; // the free-running command owns Lines
    lines_.clear();
    delete cmdPro_;
    cmdPro_ = new TCMDpro(std::move(steps));
    cmdPro_->start();
    // Blocks the caller until the whole job ends; nothing is connected to this thread's finished
    // signal.
    cmdPro_->wait();
    lines_ = cmdPro_->Lines();
    return true;
}

bool TCDDVDBurner::GetText(const std::vector<std::string>& argv)
{
    if (Busy() || argv.empty())
        return false;
    // mode_ tells CMDOnTerminate how to treat the output.
    mode_ = 0;
    return RunCMD({TToolJobStep{argv, false, true}});
}

bool TCDDVDBurner::GetDriverID()
{
    if (Busy())
        return false;
    mode_ = 1;
    return RunCMD({TToolJobStep{{cdrecordPath_, "-scanbus"}, false, true}});
}

QString TCDDVDBurner::GetDiscType()
{
    std::string id;
    if (!DriveId(id) || !RunCMDpro({TToolJobStep{{cdrecordPath_, "dev=" + id, "-prcap"}, false, true}}))
        return QString();
    // Characters 11 to 16 of the first line containing Current:, counting the leading line feed
    // that every later line carries.
    return FindStr("Current:", lines_, 11, 6);
}

bool TCDDVDBurner::Eject()
{
    std::string id;
    return DriveId(id) && RunCMDpro({TToolJobStep{{cdrecordPath_, "dev=" + id, "-eject"}, false, true}});
}

bool TCDDVDBurner::BurnFolder(const QString& folder, const QString& isoFile)
{
    std::string id;
    if (Busy() || !DriveId(id))
        return false;
    // Builds the ISO from the folder, blanks the disc, then writes with -dao and ejects. The build
    // step is required, so a failed build stops the job before the drive is touched.
    mode_ = 9;
    const std::string iso = PlainPath(isoFile.toStdString());
    return RunCMD({
        TToolJobStep{{mkisofsPath_, "-o", iso, "-dvd-video", "-udf", PlainPath(folder.toStdString())}, true, true},
        // A blank that fails (a blank DVD-R, say) does not stop the write.
        TToolJobStep{{cdrecordPath_, "dev=" + id, "blank=fast"}, false, false},
        TToolJobStep{{cdrecordPath_, "-eject", "-dao", "dev=" + id, iso}, false, true},
    });
}

bool TCDDVDBurner::BurnISO(const QString& isoFile)
{
    std::string id;
    if (Busy() || !DriveId(id))
        return false;
    mode_ = 9;
    const std::string iso = PlainPath(isoFile.toStdString());
    return RunCMD({
        TToolJobStep{{cdrecordPath_, "dev=" + id, "blank=fast"}, false, false},
        TToolJobStep{{cdrecordPath_, "-eject", "-dao", "dev=" + id, iso}, false, true},
    });
}

void TCDDVDBurner::CMDOnTerminate(TCMD* sender)
{
    // Cleared first, so an event handler may start the next command.
    endPending_ = false;
    lines_ = sender->Lines();
    switch (mode_) {
    case 0:
        if (OnGetTextDone)
            OnGetTextDone(sender, lines_);
        break;
    case 1: {
        QStringList names;
        // deviceIds_ is replaced even when no event is assigned.
        ParseScanbus(lines_, deviceIds_, names);
        if (OnGetDeviceDone)
            OnGetDeviceDone(sender, names);
        break;
    }
    case 9:
        // Without an event, the tool output stays in lines_ unchanged.
        if (!OnGetBurnDone)
            break;
        // Any line containing error, in any case, or a failed decisive step gives the failure
        // text. A tool that could not start triggers both, through its added error line.
        if (FindStr("error", lines_) || sender->Failed())
            lines_ = QStringList{"Please Insert a blank DVD disc."};
        else
            lines_ = QStringList{"Done."};
        OnGetBurnDone(sender, lines_);
        break;
    default:
        break;
    }
}
