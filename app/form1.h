#pragma once
// The main window: a borderless skinned frame with three pages switched by picture buttons,
// the owner of the music player and of the DVD job object that holds the project.
//
// Where the code lives:
//   form1_create.cpp    construction, FormCreate / FormClose / FormDestroy, start-up timers,
//                       the single-instance hand-over, the busy check
//   form1_frame.cpp     skin shape, frame drag, corner buttons and help menu, page navigation,
//                       keys, folder browser
//   form1_settings.cpp  LoadSettings / SaveSettings, the Settings button
//   form1_filetype.cpp  the project file type registered at start
//   form1_wizard.cpp    the start-up wizard's timer and button
//   form1_albums.cpp    "Add Photos" page: album and photo lists, adding photos, disc usage
//   form1_menu.cpp      "Edit Menu" page: menu editor, background list, music window
//   form1_player.cpp    the simulated DVD player on the menu page
//   form1_editing.cpp   the effect, adjust and texts windows' openers
//   form1_burn.cpp      disc writing: drive section, writability, burn and erase reports
//   form1_writers.cpp   the further disc writers the window creates and binds
//   form1_checks.cpp    missing inputs, leftovers of unfinished builds, the hand-over's question
//   form1_export.cpp    "Burn Disk" page: export types, Start, progress rows
//   form1_project.cpp   project commands (New, Open, Save, Save As) and the project file
//
// Each page has its own section below; a page's members and handlers go into its section only.
// Page creation methods build widgets only: they run before FormCreate has made the job object,
// so they must not read Builder or AudioPlayer.
#include "burn/writing_control.h"
#include "burn/burner.h"
#include "burn/cdrecord_writer.h"
#include "dvd/slidedisc.h"
#include "engine/bass_play.h"
#include "platform/file_type.h"
#include "platform/ui/vorelt_button.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class TExportForm;
class TSingleInstance;

// The folder that the folder dialogs start from and return.
extern QString BrowseFolder;

// Runs the folder dialog "Please choose directory" owned by owner, starting at folder. True when
// a folder was chosen; folder then holds its path.
bool BrowseForFolder(QWidget* owner, QString& folder);

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window's controls and pages, then runs FormCreate. An exception in FormCreate is
    // shown like any other and the window is made all the same (the later steps do not run).
    explicit TForm1(QWidget* parent = nullptr);
    // Runs FormDestroy.
    ~TForm1() override;

    // ============================================================================================
    // Creation and shutdown (form1_create.cpp)
    // ============================================================================================
    void FormCreate(QObject* Sender);
    // Action: true lets the window close, false keeps it open.
    void FormClose(QObject* Sender, bool& Action);
    void FormDestroy(QObject* Sender);

    // The music player; the only place the audio output is started.
    std::unique_ptr<TBassPlay> AudioPlayer;
    // The DVD job object: the nine albums, the menu settings and the job thread.
    std::unique_ptr<TSlidedisc> Builder;

    // One-shot start-up timers: Timer3 opens the command-line project, Timer4 shows the wizard.
    QTimer* Timer3 = nullptr;
    QTimer* Timer4 = nullptr;
    void Timer3Timer(QObject* Sender);
    void Timer4Timer(QObject* Sender); // form1_wizard.cpp

    // Opens the project named by a later copy's command line, after the save question.
    void OpenForwardedProject(const QString& commandLine);
    // No job runs, no modal window is open and no photos are being added: a hand-over may run.
    bool IsIdle() const;
    // Lets the single instance hand command lines to this window once it is idle.
    void AttachSingleInstance(TSingleInstance& instance);
    // A later copy has handed over a project file that has yet to open.
    bool ProjectHandedOverWaiting() const;

    // ============================================================================================
    // Frame and navigation (form1_frame.cpp)
    // ============================================================================================
    QImage Image1;                       // the skin picture; white is outside the window
    QLabel* Image2 = nullptr;            // frame: top-left
    QLabel* Image3 = nullptr;            // top
    QLabel* Image4 = nullptr;            // top-right
    QLabel* Image5 = nullptr;            // left
    QLabel* Image6 = nullptr;            // right
    QLabel* Image7 = nullptr;            // bottom-left
    QLabel* Image8 = nullptr;            // bottom
    QLabel* Image9 = nullptr;            // bottom-right
    TVoreltButton* Image11 = nullptr;    // help
    TVoreltButton* Image12 = nullptr;    // minimise
    TVoreltButton* Image13 = nullptr;    // close
    TVoreltButton* VoreltButton1 = nullptr; // page 0 "Add Photos"
    TVoreltButton* VoreltButton2 = nullptr; // page 1 "Edit Menu"
    TVoreltButton* VoreltButton3 = nullptr; // page 2 "Burn Disk"
    QStackedWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;        // "Add Photos"
    QWidget* TabSheet2 = nullptr;        // "Edit Menu"
    QWidget* TabSheet3 = nullptr;        // "Burn Disk"
    QMenu* PopupMenu3 = nullptr;         // help menu
    QAction* Help1 = nullptr;
    QAction* Emailmyquestion1 = nullptr;
    QAction* Homepage1 = nullptr;
    QAction* VorelticProducts1 = nullptr;

    // Foot of the window, outside the pages: disc usage bar and the Project, Settings, Wizard buttons.
    QProgressBar* SnProgressBar1 = nullptr; // disc usage in MB, 0..5000
    QLabel* Label4GB = nullptr;             // "| 4.7GB"
    QPushButton* SnButton15 = nullptr;      // "Settings"
    QPushButton* SnButton16 = nullptr;      // "Project"
    QPushButton* SnButton17 = nullptr;      // "Wizard"

    // Cuts the window to the non-white pixels of the skin picture.
    void SetWindowRegionFromBitmap(const QImage& bitmap, QRgb transparent);
    void Image3MouseDown(QObject* Sender, Qt::MouseButton button, QPoint pos);
    void Image3MouseMove(QObject* Sender, Qt::MouseButtons buttons, QPoint pos);
    void Image11Click(QObject* Sender);
    void Image12Click(QObject* Sender);
    void Image13Click(QObject* Sender);
    void Help1Click(QObject* Sender);
    void Emailmyquestion1Click(QObject* Sender);
    void Homepage1Click(QObject* Sender);
    void VorelticProducts1Click(QObject* Sender);
    void VoreltButton1Click(QObject* Sender);
    void VoreltButton2Click(QObject* Sender);
    void VoreltButton3Click(QObject* Sender);
    void FormKeyDown(QObject* Sender, int Key, Qt::KeyboardModifiers Shift);
    // The page shown: 0 albums, 1 menu, 2 export (the one whose button is not enabled).
    int CurrentPage() const;
    // Shows page index with its button disabled and the other two enabled.
    void ShowPage(int index);

    // ============================================================================================
    // Settings (form1_settings.cpp; the window is TSettingForm in settings_form.h)
    // ============================================================================================
    void LoadSettings();
    void SaveSettings();
    void SnButton15Click(QObject* Sender);
    // Paints the menu editor's box in the background colour.
    void PaintMenuBackColor(TColor color);

    // ============================================================================================
    // Albums and photos page (form1_albums.cpp)
    // ============================================================================================
    void CreateAlbumsPage();
    // Index of the album the photo list shows; -1 when no album exists.
    int CurrentAlbum = 0;
    // The folder chosen last with "Add Directory".
    QString PhotoFolder;

    class QListWidget* ImageEnMView1 = nullptr; // album list: 110 x 80 thumbnails, one selected
    QListWidget* ImageEnMView2 = nullptr; // photo list: 50 x 50 thumbnails, several selected
    QPushButton* SnButton1 = nullptr;     // "Add Album"
    QPushButton* SnButton2 = nullptr;     // "Del Album"
    QPushButton* SnButton3 = nullptr;     // "Add Photo"
    QPushButton* SnButton4 = nullptr;     // "Del Photo"
    QPushButton* SnButton6 = nullptr;     // "Thumb"
    QPushButton* SnButton5 = nullptr;     // "Music"
    QPushButton* SnButton20 = nullptr;    // "Effect"
    QPushButton* SnButton23 = nullptr;    // "Adjust"
    QPushButton* SnButton24 = nullptr;    // "Text"
    QPushButton* SpeedButton29 = nullptr; // "  Up  "
    QPushButton* SpeedButton30 = nullptr; // "Down"
    QMenu* PopupMenu1 = nullptr;          // album menu, also the photo list's context menu
    QAction* AddPictures1 = nullptr;      // "Add Pictures" into a new album
    QAction* Add1 = nullptr;              // "Add Directory" into a new album
    QMenu* PopupMenu2 = nullptr;          // photo menu
    QAction* MenuItem1 = nullptr;         // "Add Pictures" into the current album
    QAction* MenuItem2 = nullptr;         // "Add Directory" into the current album

    // Albums shown in the album list (a project is present when it is not 0).
    int AlbumListCount() const;
    // The album list's selected item, -1 when none.
    int SelectedAlbum() const;
    // The selected photos in the order they were selected.
    std::vector<int> SelectedPhotos() const;
    // Photo items in the order they were selected (kept by the list's selection signal).
    std::vector<class QListWidgetItem*> PhotoSelectionOrder;
    // The photo the single-photo commands act on (the one selected last), -1 when none.
    int SelectedPhoto() const;
    // Sets the caption under album item index: "<n> files - hh:mm:ss".
    void SetAlbumCaption(int index);
    // Repaints the album list.
    void RefreshAlbumList();
    static QString FormatDuration(long long seconds);
    // Disc usage of all albums (0.02 MB a frame) on the usage bar and its hint.
    void UpdateDiscUsage();

    // Thumbnails. The item pictures are kept; these draw on what an item shows.
    // Appends an album item showing album's Index photo with its adjustment and its caption.
    void AppendAlbumItem(int album);
    // Reloads album item index from path (110 x 80); false when the file does not load.
    bool LoadAlbumItemPicture(int index, const std::string& path);
    // Album item index shows picture, already fitted into AlbumItemPictureSize.
    void SetAlbumItemPicture(int index, const QImage& picture);
    static const QSize AlbumItemPictureSize;
    // A photo item not yet in the list, showing picture with the icon of effect.
    class QListWidgetItem* MakePhotoItem(QImage picture, int effect);
    // Scrolls the photo list to its end unless it was laid out too recently (now: in any case);
    // true when it did. Every scroll lays the whole list out again, so with thousands of photos
    // it is done a few times a second at most and takes no more than a tenth of the time.
    bool ScrollPhotoListToEnd(bool now);
    // How often the photo list has been laid out.
    int PhotoListLayouts() const;
    void ShowPhotoThumb(int index, const TAdjust& adjust);
    void ShowAlbumThumb(int index, const TAdjust& adjust);
    // The 16 x 16 icon of effect in the bottom left corner of photo item index.
    void DrawEffectIcon(int index, int effect);
    // Refills the photo list from the current album behind the progress panel (no Cancel);
    // adjusted: the photos' adjustments are drawn too.
    void FillPhotoList(bool adjusted);

    // Commands and events of the page.
    void SnButton1Click(QObject* Sender);    // "Add Album"
    void SnButton2Click(QObject* Sender);    // "Del Album"
    void SnButton3Click(QObject* Sender);    // "Add Photo"
    void SnButton4Click(QObject* Sender);    // "Del Photo", Delete key
    void SnButton6Click(QObject* Sender);    // "Thumb", double click
    void SnButton5Click(QObject* Sender);    // "Music"
    void SnButton20Click(QObject* Sender);   // "Effect"
    void SnButton23Click(QObject* Sender);   // "Adjust"
    void SnButton24Click(QObject* Sender);   // "Text"
    void SpeedButton29Click(QObject* Sender); // "  Up  "
    void SpeedButton30Click(QObject* Sender); // "Down"
    // Album s takes place t (a neighbour), which takes place s.
    void MoveAlbum(int s, int t);
    void ImageEnMView1ImageSelect(QObject* Sender, int idx);
    void ImageEnMView2KeyDown(QObject* Sender, int Key, Qt::KeyboardModifiers Shift);
    void DeleteCurrentAlbum();
    // Photo reordering: the index before which dropped photos go, for a point of the photo
    // list's viewport; the drop itself moves the selected photos there.
    int PhotoInsertionIndex(QPoint pos) const;
    void ImageEnMView2DragDrop(QObject* Sender, QObject* Source, int X, int Y);
    void MoveSelectedPhotos(int p);
    void ImageEnMView2EndDrag(QObject* Sender);
    // Files dropped from the desktop on the photo list.
    void PhotoListFilesDropped(const QStringList& files);

    // Windows that arrive later: each is opened from its button once it exists.
    void OpenAlbumMusicWindow();
    void OpenEffectWindow();
    void OpenAdjustWindow();
    void OpenTextsWindow();

    // ============================================================================================
    // Adding photos (form1_addphotos.cpp; the panel is TAddPhotoForm in add_photo_form.h)
    // ============================================================================================
    class TAddPhotoForm* AddPhotoForm = nullptr;
    // The open dialog's list of chosen files; dropped files are put here too.
    QStringList OpenDialog1Files;
    // Stand-ins for the dialogs (tests): when set they run instead of the open and the folder
    // dialog. Open: fills the file list, true when confirmed. Folder: starts at and returns the
    // folder, true when confirmed.
    static std::function<bool(QWidget* owner, QStringList& files)> OpenPicturesDialogHook;
    static std::function<bool(QWidget* owner, QString& folder)> BrowsePhotoFolderHook;
    // The add-photos progress window is up or a loop over photos runs.
    bool AddPhotoFormVisible() const;
    // Esc: closes the progress window when its Cancel is offered.
    void AddPhotoFormEscape();
    bool AddPhotosFromDialog(bool NewAlbum);
    bool AddPhotosFromFolder(const QString& Folder, bool NewAlbum);
    void AddPictures1Click(QObject* Sender); // new album from the open dialog
    void Add1Click(QObject* Sender);         // new album from a folder
    void MenuItem1Click(QObject* Sender);    // current album from the open dialog
    void MenuItem2Click(QObject* Sender);    // current album from a folder
    // A loop over photos runs: window close and the project keys are held off meanwhile.
    void BeginPhotoLoop();
    void EndPhotoLoop();
    int PhotoLoopDepth = 0;
    QObject* PhotoLoopFilter = nullptr;
    std::chrono::steady_clock::time_point PhotoListScrollDue{};

    // ============================================================================================
    // Project file and commands (form1_project.cpp)
    // ============================================================================================
    // The project's file: the names last set in the open and save dialogs (Save prefers the save one).
    // A successful LoadProject makes its file the project's file (open name set, save name cleared).
    QString OpenDialog2FileName;
    QString SaveDialog1FileName;
    // The project menu: "&New Project", "&Open Project", "&Save Project", "Save &As Project".
    // Made on first use; Ctrl+N, Ctrl+O and Ctrl+S reach the commands through FormKeyDown.
    QMenu* PopupMenu5 = nullptr;
    QMenu* ProjectMenu();
    void SnButton16Click(QObject* Sender); // "Project": pops up the project menu
    // The four commands do nothing while photos are being added or the views are rebuilt.
    void NewProjectMenuClick(QObject* Sender);
    void OpenProjectMenuClick(QObject* Sender);
    // Both return true when the project was written. A file that cannot be written is shown
    // ("Unable to write to <path>") and leaves the project's file as it was.
    bool SaveProjectMenuClick(QObject* Sender);
    bool SaveProjectAsMenuClick(QObject* Sender);
    // Stands in for the open (save false) and save (save true) dialogs when set (tests): gets the
    // dialog's current file name, returns the chosen path or an empty text for Cancel.
    using TProjectDialog = std::function<QString(bool save, const QString& fileName)>;
    static TProjectDialog ProjectDialogHook;
    // The project file's reader and writer. LoadProject throws EConvertError on a number that is
    // not one (what was read stays; the views are rebuilt and the project has no file then) and
    // EIniError on an unreadable file; SaveProject throws EIniError "Unable to write to <path>"
    // and then leaves any old file as it was. Both return true otherwise.
    bool LoadProject(const QString& path);
    bool SaveProject(const QString& path);
    // Refills the album and photo lists and the menu editor from the albums.
    void RebuildAlbumViews();
    // A loop over photos runs (adding photos, rebuilding the views): the commands must wait.
    bool ProjectCommandsBlocked() const;
    bool RebuildingViews = false;
    // Title font style as one digit: bold 1 + italic 2 + underline 4; "0" for none or strike-out.
    static QString FontStyleToText(const QFont& font);
    // Sets bold, italic and underline from the digit "1".."7"; any other text clears them.
    static void TextToFontStyle(const QString& text, QFont& font);

    // ============================================================================================
    // Export page (form1_export.cpp; the progress window is TExportForm in export_form.h)
    // ============================================================================================
    void CreateExportPage();
    // Counter of the output folders "<work>/DVD<n>", kept in the settings.
    int DvdNumber = 0;
    // Shows the work folder in the output-folder edits of the "Make DVD Folder" and "Make Mpeg
    // File" options.
    void ShowExportWorkFolder(const QString& folder);
    // The work folder the user chose (settings window, export page): the job's folders and video
    // files follow it, the export page shows it and the next save of the settings writes it.
    void SetWorkFolder(const QString& folder);
    // Creation steps: the speed list holds only "Max", item 0 selected.
    void ResetSpeedList();
    // Creation steps: shows the first options page and selects export type 0.
    void SetupExportPage();
    // Selects export type 0 ("  Burn Video DVD") and runs its change handler.
    void SelectFirstExportType(QObject* Sender);
    // Progress events of the job, raised on worker threads; each hands its change to the GUI thread.
    void BuilderMenuProgress(TSlidedisc* Sender, int Percent);
    void BuilderAlbumProgress(void* Sender, int Album, int Percent);
    void BuilderFolderProgress(TSlidedisc* Sender, int Percent);

    // Export types, the items of ComboBoxEx1.
    enum { etBurnVideoDvd = 0, etMakeDvdFolder = 1, etMakeMpeg = 2, etBurnDvdFolder = 3 };
    QComboBox* ComboBoxEx1 = nullptr;      // export type
    QStackedWidget* PageControl2 = nullptr; // one options page per export type
    QWidget* TabSheet4 = nullptr;          // "Burn Video DVD"
    QWidget* TabSheet5 = nullptr;          // "Make DVD Folder"
    QWidget* TabSheet6 = nullptr;          // "Make Mpeg File"
    QWidget* TabSheet7 = nullptr;          // "Burn DVD Folder"
    // Drive section, moved between the two burn pages.
    QWidget* Panel2 = nullptr;
    QComboBox* ComboBox1 = nullptr;        // drives that can write
    QComboBox* ComboBox2 = nullptr;        // write speeds
    QLineEdit* SnEdit6 = nullptr;          // "Disc Name:"
    QLineEdit* SnEdit4 = nullptr;          // copies, hidden, "1"
    // Source row of "Burn DVD Folder or ISO".
    QWidget* Panel4 = nullptr;
    QRadioButton* SnRadioButton1 = nullptr; // "DVD Folder"
    QRadioButton* SnRadioButton2 = nullptr; // "DVD ISO"
    QLineEdit* SnEdit5 = nullptr;          // source path, read-only
    QLabel* Label10 = nullptr;             // "Please select VIDEO_TS directory"
    // "Make DVD Folder" options.
    QLineEdit* SnEdit2 = nullptr;          // output folder, read-only
    QPushButton* SnButton11 = nullptr;     // Browse
    QPushButton* SnButton12 = nullptr;     // Open
    QCheckBox* CheckBox1 = nullptr;        // "Save ISO file"
    // "Make Mpeg File" options.
    QLineEdit* SnEdit3 = nullptr;          // output folder, read-only
    QPushButton* SnButton13 = nullptr;     // Browse
    QPushButton* SnButton14 = nullptr;     // Open
    QPushButton* SnButton7 = nullptr;      // "Start"
    QLabel* SnURLLabel1 = nullptr;         // contact link

    // The progress window, made with the page and shown modally by each Start.
    TExportForm* ExportForm = nullptr;
    // Local time of day of the last Start.
    QTime ExportStartTime;
    // Progress rows of the export window; a slot without a row is null.
    static constexpr int kProgressRows = 12;
    std::array<QProgressBar*, kProgressRows> ProgressBars{};
    std::array<QLabel*, kProgressRows> ProgressLabels{};

    // Start: prepares the job of the chosen export type, starts it and shows the export window.
    void SnButton7Click(QObject* Sender);
    void SnComboBox1Change(QObject* Sender);
    // OnDone of the job. Called on the job thread, it runs itself on the GUI thread and returns
    // when that run has returned (or when the job is cancelled before the run began).
    void BuilderDone(TSlidedisc* Sender);
    // The usable DVD folder (Folder or Folder/VIDEO_TS, whichever holds a .vob file), or "0".
    static QString CheckVideoTsFolder(const QString& Folder);
    static QString MakeIsoPath(const QString& Folder);
    // Creates an empty file, replacing one that exists; throws std::runtime_error when it cannot.
    static void CreateEmptyFile(const QString& Path);
    void SnButton11Click(QObject* Sender); // Browse, "Make DVD Folder"
    void SnButton12Click(QObject* Sender); // Open, "Make DVD Folder"
    void SnButton13Click(QObject* Sender); // Browse, "Make Mpeg File"
    void SnButton14Click(QObject* Sender); // Open, "Make Mpeg File"
    // Time since ExportStartTime as "hh:mm:ss".
    QString ElapsedTimeText() const;
    // Replaces the progress rows of the export window by Count empty rows (at most 12).
    void CreateProgressRows(int Count);
    // Deletes a folder with everything in it; failures are ignored.
    static void DeleteFolder(const QString& Path);
    // The export type of the running (or last) export.
    int ExportType() const { return exportType_; }
    // The output folder that the last Start of type 0 or 1 created; empty for the other types.
    QString ExportDvdFolder() const { return exportDvdFolder_; }
    // The job of the last Start has raised its done event.
    bool ExportBuildDone() const { return exportBuildDone_.load(); }
    // The export has been finished (or has failed) and nothing of it runs any more.
    bool ExportOver() const { return exportOver_; }
    // Removes the output folder of a cancelled build of type 0 or 1 that had not finished building.
    void RemoveCancelledOutput();
    // Last step of every export: stops the elapsed time, "Close", "Work Folder" enabled, "All Done!".
    void FinishExport();

    // Disc steps (form1_burn.cpp): the Start action's disc check (rejectText for a disc that
    // IsDiscWritable rejects), and the write of a built or chosen DVD folder or ISO image.
    bool ExportDiscCheck(const QString& rejectText);
    void BurnDisc(const QString& path, int isImage);
    // True while a disc write runs; CancelDiscWrite asks the writing control to stop it.
    bool EngineWriting = false;
    void CancelDiscWrite();

private:
    // Sets row `row` to Percent with the text prefix + "<p>%", or prefix + "Done" from 100 on.
    void SetProgressRow(int row, int percent, const QString& prefix);
    // Runs fn on the GUI thread later, unless another export has started by then.
    void PostToExportRun(std::function<void()> fn);
    // The failed step's row says so, the window finishes without "All Done!" and the tool's words
    // are shown.
    void ShowExportFailure(const TJobResult& result);
    // Build rows 0..count-1 show "Done".
    void MarkRowsDone(int count);
    // Stops the elapsed time, relabels "Cancel" to "Close" and enables "Work Folder".
    void EndExportWindow();
    // Creates <work>/DVD<n> with the next free n; false (and a message) when no folder can be made.
    bool MakeOutputFolder();
    int exportType_ = etBurnVideoDvd;
    bool exportOver_ = false;
    QString exportDvdFolder_;
    std::atomic<bool> exportBuildDone_{false};
    std::atomic<int> exportRun_{0};

public:
    // ============================================================================================
    // Menu editor page (form1_menu.cpp)
    // ============================================================================================
    void CreateMenuPage();
    QScrollArea* ScrollBox1 = nullptr; // box around the menu preview, painted in BackColor
    // Creation steps: fills the background list from <data>/MenuBack, makes its first picture
    // the menu background and sets up the menu control.
    void LoadMenuBackgrounds();
    // Rebuilds the menu editor from the albums.
    void BuildMenuPreview();
    // Renders the menu background into the menu control and refreshes it.
    void RenderMenuEditorBackground();
    // Copies the menu editor's buttons, titles and fonts back into the albums (positions doubled).
    void CopyMenuEditorToAlbums();
    // The simulated player is on.
    bool PlayerOn() const;
    // The player's Stop button.
    void PlayerStop(QObject* Sender);

    // --- Menu editor: controls, background list, menu music (form1_menu.cpp) ---
    class TDVDMenu* DVDMenu1 = nullptr;      // the menu at half size
    QWidget* MenuBox = nullptr;              // what ScrollBox1 holds: the menu or the player's picture
    QLabel* Label22 = nullptr;               // "Preview:"
    QPushButton* SpeedButton2 = nullptr;     // "Music"
    QPushButton* SpeedButton3 = nullptr;     // "Text"
    QPushButton* SpeedButton4 = nullptr;     // "Adjust"
    QPushButton* SpeedButton27 = nullptr;    // "Reset"
    QPushButton* SpeedButton9 = nullptr;     // "<<"
    class QGroupBox* SnGroupBox2 = nullptr;  // "Menu Editor:"
    QPushButton* SnButton8 = nullptr;        // "Add Picture"
    QPushButton* SnButton9 = nullptr;        // "Delete Picture"
    class TTextForm* TextForm = nullptr;     // "Edit Text" of a menu button
    class TAudioForm* AudioForm = nullptr;   // "Music" of an album or of the menu
    void TabSheet2Show(QObject* Sender);
    void SpeedButton27Click(QObject* Sender); // "Reset"
    void SpeedButton9Click(QObject* Sender);  // "<<", double click in the background list
    void SnButton8Click(QObject* Sender);     // "Add Picture"
    void SnButton9Click(QObject* Sender);     // "Delete Picture"
    void SpeedButton2Click(QObject* Sender);  // "Music"
    void FormShow(QObject* Sender);
    void DVDMenu1DClickButton(QObject* Sender, int index);
    // The background list item showing MenuBackground (item 0 when none does), reloaded and
    // drawn with MenuAdjust.
    void UpdateMenuBackThumb();
    // Background list: appends an item for the picture (empty thumbnail when it does not load).
    void AppendMenuBackItem(const QString& path);
    QString MenuBackItemFile(int index) const;
    // "Add Picture": the next free name in the background folder ("001.jpg", "002.jpg", ...,
    // "0010.jpg", ...).
    static QString NextMenuBackName(const QString& folder);
    // The music window on list, captioned caption; true (and list replaced) on "Close".
    bool EditMusicList(const QString& caption, std::vector<std::string>& list);
    // Leaving the menu page: the button text window goes, its last change applied; false (with
    // the message) when that change cannot be applied.
    bool LeaveMenuEditor();
    // The photo open dialog in single selection ("Add Picture"); true with file set on OK.
    static bool RunSinglePictureDialog(QWidget* owner, QString& file);
    void showEvent(QShowEvent* event) override; // runs FormShow

    // --- Simulated player (form1_player.cpp) ---
    QLabel* Label9 = nullptr;                // "Player:"
    QWidget* Panel3 = nullptr;
    QPushButton* SpeedButton13 = nullptr;    // "Power ON" / "Power OFF"
    QPushButton* SpeedButton23 = nullptr;    // "Menu"
    QPushButton* SpeedButton10 = nullptr;    // "Play"
    QPushButton* SpeedButton11 = nullptr;    // "Pause", never shown
    QPushButton* SpeedButton12 = nullptr;    // "Stop"
    std::array<QPushButton*, 9> NumberKeys{}; // SpeedButton14..SpeedButton22: "1".."9"
    QTimer* Timer1 = nullptr;                // 100 ms, the return to the menu after an album
    class TSlideshow* Preview = nullptr;     // the album playing, or none
    class TSlideshowView* PreviewView = nullptr; // where the album's frames show
    void CreatePlayer();
    void SpeedButton13Click(QObject* Sender); // power
    // "Menu" (-1) and "1".."9" (0..8): index from the Sender's "Tag" property.
    void SpeedButton14Click(QObject* Sender);
    void DVDMenu1ClickButton(QObject* Sender, int index);
    void SpeedButton10Click(QObject* Sender); // "Play"
    void SpeedButton11Click(QObject* Sender); // "Pause"
    void SpeedButton12Click(QObject* Sender); // "Stop"
    void OnSlideshowEnd(class TSlideshow* Sender);
    void Timer1Timer(QObject* Sender);
    // Stops, unbinds and frees the playing album.
    void FreePreview();

    // ============================================================================================
    // Menu background editing from the menu page (form1_editing.cpp)
    // ============================================================================================
    class QListWidget* ImageEnMView3 = nullptr; // menu background list: 110 x 80 thumbnails
    void SpeedButton4Click(QObject* Sender);      // "Adjust" of the menu background
    void SpeedButton3Click(QObject* Sender);      // "Text" of the menu background
    // Draws the adjustment onto item index of the background list (reload the item first).
    void ShowMenuBackThumb(int index, const TAdjust& adjust);

    // ============================================================================================
    // Editing windows: effect, adjust and texts (form1_editing.cpp; the windows are TEffectForm,
    // TAdjustForm and TTextsForm)
    // ============================================================================================
    // Reloads photo item index from path (50 x 50); false when the file does not load.
    bool LoadPhotoItemPicture(int index, const std::string& path);
    // Photo j of the current album after its record changed: its item reloaded and redrawn with
    // adjustment and effect icon, and the album picture too when j is the album's picture.
    void RedrawPhotoThumbs(int j);
    // "Reset All Photos" of the adjust window: every photo of the current album gets a default
    // record (captions go too) and its thumbnail redrawn.
    void ResetAlbumAdjustments();
    // After the menu background's record changed: sidecar written, menu preview and list
    // thumbnail redrawn.
    void MenuAdjustChanged();

    // ============================================================================================
    // Disc writing: the writing control, the drive section, the write and erase reports
    // (form1_burn.cpp; the erase window is TEraseForm in erase_form.h)
    // ============================================================================================
    // Makes the drive section's buttons, starts the control, lists the writers, makes the data image.
    void InitBurnEngine();
    std::unique_ptr<TDVDEngineX> DVDEngineX1;
    std::shared_ptr<IDeviceX> CurrentDevice; // the drive of the selected line; none without a writer
    IDataImageX* DataImage = nullptr;        // owned by DVDEngineX1
    IFileLayoutX* FileLayout = nullptr;
    std::vector<int> WriterDevices;          // device index of each drive-list line
    QPushButton* SpeedButton25 = nullptr;    // "Refresh"
    QPushButton* SpeedButton1 = nullptr;     // "Eject" / "Load"
    QPushButton* SpeedButton35 = nullptr;    // "Erase"
    QLabel* MediaLabel = nullptr;            // media name of the disc in the current drive
    QPushButton* SnButton21 = nullptr;       // "Browse" of the source row
    QPushButton* SnButton22 = nullptr;       // "Open" of the source row
    class TEraseForm* EraseForm = nullptr;
    // Text of a media kind ("No Media" ... "CDROM", "Unknown").
    static QString MediaName(int mediaType);
    // A speed factor as shown in the speed list: whole number, half away from zero, " X".
    static QString SpeedText(double factor);
    void ListWriters();
    void ShowMediaAndSpeeds();
    bool IsDiscWritable();
    // Shows why there is no drive to use ("Cannot initialize devices!" or "Not support this
    // device") and returns false; true when there is a current drive and a data image.
    bool HaveWriter();
    void ComboBox1Change(QObject* Sender);
    void ComboBox2Change(QObject* Sender);
    void SpeedButton25Click(QObject* Sender); // "Refresh"
    void SpeedButton1Click(QObject* Sender);  // "Eject" / "Load"
    void SpeedButton35Click(QObject* Sender); // "Erase"
    void SnRadioButton1Click(QObject* Sender); // "DVD Folder"
    void SnRadioButton2Click(QObject* Sender); // "DVD ISO"
    void SnButton21Click(QObject* Sender);     // "Browse" of the source
    void SnButton22Click(QObject* Sender);     // "Open" of the source
    void DVDEngineX1WriteStatus(int imageId, int imageProgress, int status);
    void DVDEngineX1EraseStatus(int deviceIndex, int status, int progress);
    // Browse of the source row asks this instead of a dialog when set (tests): (folder?, start) -> choice.
    static std::function<QString(bool, const QString&)> BurnSourceDialogHook;
    // The "All Done!" of a finished write is open: a second success report is ignored.
    bool BurnFinishing = false;

    // ============================================================================================
    // File type and wizard (form1_filetype.cpp, form1_wizard.cpp)
    // ============================================================================================
    void RegisterProjectFileType();
    void SnButton17Click(QObject* Sender); // "Wizard"

    // ============================================================================================
    // Daily use: missing inputs, an unfinished build's output and the photo drop marker
    // (form1_checks.cpp)
    // ============================================================================================
    // Photo files the last LoadProject could not find; their entries were left out.
    std::vector<std::string> MissingPhotos;
    // Photo files the last LoadProject found but may not read; their entries stay.
    std::vector<std::string> UnreadablePhotos;
    // Says in one message which photos the last LoadProject could not find or may not read,
    // when any.
    void ReportMissingPhotos();
    // The end-of-export message: "All Done!", or what the job could not read when it went on
    // without some photos or menu music.
    QString ExportDoneText(QString& title) const;
    // The drop marker of a photo drag: a bar before photo p of the photo list (after the last
    // for p = count); -1 hides it.
    void ShowPhotoDropMarker(int p);
    class QFrame* PhotoDropMarker = nullptr;
    // The ISO file that the last Start of type 0 or 1 created; empty for the other types.
    QString ExportIsoFile;
    // Removes the output folder and ISO file of a build of type 0 or 1 that failed or was
    // cancelled before it had finished building.
    void RemoveUnfinishedOutput();

    // ============================================================================================
    // Project file type and start-up wizard (form1_filetype.cpp, form1_wizard.cpp; the wizard is
    // TWizardForm in wizard_form.h)
    // ============================================================================================
    // The project file type as the program registers it at start (program path, icon, names).
    static TFileType ProjectFileType();
    // Shows the wizard modally (the one made at start, or one of its own when there is none).
    void ShowWizard();
    // Pieces of the project commands that the wizard shares. The save question: true when the
    // command may go on (no project, No, or Yes and the project was written).
    bool AskToSaveProject(QObject* Sender);
    // Empties the project as New does: photos, effects and adjustments of every album, the
    // project's file names, the views; shows the albums page.
    void ClearProject();
    // The open dialog; the chosen file, or an empty text for Cancel.
    QString ChooseProjectToOpen();
    // Opens path as the project, as Open does after its dialog.
    void OpenProjectFile(const QString& path);

    // ============================================================================================
    // Further disc writers (form1_writers.cpp): created and bound with the window, never started
    // ============================================================================================
    std::unique_ptr<TBurn> Burner1;                 // drive layer behind worker threads
    std::unique_ptr<TCDDVDBurner> CDDVDBurner1;     // cdrecord / mkisofs runner
    void CreateDiscWriters();
    void Burner1BurnProcee(QObject* Sender, int Value);
    void Burner1BurnDone(QObject* Sender);
    void Burner1BurnEraseProcee(QObject* Sender, int Value);
    void Burner1BurnEraseDone(QObject* Sender);
    void Burner1BurnGetDeviceDone(QObject* Sender, const QStringList& TextList);
    void Burner1BurnGetDeviceSpeedDone(QObject* Sender, const QStringList& TextList);
    void CDDVDBurner1GetDeviceDone(QObject* Sender, const QStringList& TextList);
    void CDDVDBurner1GetBurnDone(QObject* Sender, const QStringList& TextList);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateFrame();
    // Key presses of any control of this window reach FormKeyDown first, once each.
    bool PreviewKey(QObject* watched, QEvent* event);
    void CreateFoot();
    QLabel* MakeFramePicture(const QString& file, QRect place);

    QPoint dragOrigin_;
    bool destroyed_ = false;
    QPointer<TSingleInstance> instance_; // set by AttachSingleInstance
    // The work folder as the settings name it, and the folder used in its place when it did not
    // exist: a save writes the name back while the folder in use is still that stand-in.
    std::string workFolderName_;
    std::string workFolderUsed_;
};

// The main window while it exists.
extern TForm1* Form1;
