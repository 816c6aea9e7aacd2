/*
 * Drives libdvdnav over a built DVD folder or image the way a player would, and also parses the
 * built files directly without playing them. A DvdPlayer must be opened with OpenFolder first.
 * Step then pulls one block at a time and keeps the shared state: the current highlight's button
 * count, the title being played, whether playback stopped, and a capped log. RunUntilMenu,
 * ActivateButton, RunTitleToEnd, PressTopMenu and MenuStaysAfterItsEnd each loop over Step for up
 * to kMaxBlocks blocks, until the domain and button state match what they wait for.
 * ReadVideoHeaders, ReadCells, IsoFolder and SharedEccBlocks inspect MPEG-2 streams, VOB cells and
 * ISO 9660 extents from the files themselves.
 */
#include "tests/dvd_player.h"

#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/nav_read.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>
extern "C" {
#include <libavformat/avformat.h>
}

namespace fltest {

DvdPlayer::DvdPlayer() = default;

DvdPlayer::~DvdPlayer()
{
    // The player owns the dvdnav handle and closes it here, and in OpenFolder before a reopen.
    if (nav_)
        dvdnav_close(nav_);
}

void DvdPlayer::Note(const std::string& line)
{
    // The cap keeps a loop of up to kMaxBlocks steps from growing the log without bound; a line is
    // added whenever the log is under the cap, so the log can overshoot by one line.
    if (log_.size() < 20000)
        log_ += line + "\n";
}

bool DvdPlayer::OpenFolder(const std::string& path)
{
    // Closing any earlier session lets one player open the folder and then the image in turn.
    if (nav_) {
        dvdnav_close(nav_);
        nav_ = nullptr;
    }
    // On failure nav_ is left null, so every other method sees no session and returns its failure
    // value.
    if (dvdnav_open(&nav_, path.c_str()) != DVDNAV_STATUS_OK) {
        Note("cannot open " + path);
        nav_ = nullptr;
        return false;
    }
    dvdnav_set_readahead_flag(nav_, 1);
    dvdnav_set_PGC_positioning_flag(nav_, 1);
    dvdnav_menu_language_select(nav_, const_cast<char*>("en"));
    dvdnav_audio_language_select(nav_, const_cast<char*>("en"));
    dvdnav_spu_language_select(nav_, const_cast<char*>("en"));
    // A fresh session has no highlight and no title yet, and has not stopped.
    buttons_ = 0;
    title_ = 0;
    stopped_ = false;
    Note("opened " + path);
    return true;
}

bool DvdPlayer::InMenu() const
{
    // Either menu domain counts: the title set's own menus or the manager's.
    return nav_ && (dvdnav_is_domain_vtsm(nav_) || dvdnav_is_domain_vmgm(nav_));
}

bool DvdPlayer::InTitleSetMenu() const { return nav_ && dvdnav_is_domain_vtsm(nav_); }

int DvdPlayer::PressTopMenu()
{
    if (!nav_)
        return -1;
    // DVD_MENU_Title is the remote's Title key; buttons_ is cleared afterwards so that
    // RunUntilMenu waits for a NAV packet of the new menu rather than returning the old count.
    if (dvdnav_menu_call(nav_, DVD_MENU_Title) != DVDNAV_STATUS_OK) {
        Note(std::string("top menu key: ") + dvdnav_err_to_string(nav_));
        return -1;
    }
    Note("top menu key");
    buttons_ = 0;
    return RunUntilMenu();
}

// Reads the manager menu's video_format through libdvdread without playing; -1 when the disc or
// its manager IFO cannot be read; the test compares it with its format value, 0 for NTSC and 1 for
// PAL.
int DvdPlayer::ManagerVideoFormat(const std::string& path)
{
    dvd_reader_t* dvd = DVDOpen(path.c_str());
    if (!dvd)
        return -1;
    int format = -1;
    if (ifo_handle_t* vmg = ifoOpen(dvd, 0)) {
        if (vmg->vmgi_mat)
            format = vmg->vmgi_mat->vmgm_video_attr.video_format;
        ifoClose(vmg);
    }
    DVDClose(dvd);
    return format;
}

// Names the first broken rule, checked in this order, or returns an empty string; for example, 10
// pictures of which only 9 have top_field_first give "frames without top field first".
std::string DvdPlayer::BrokenVideoRule(const VideoHeaders& h)
{
    if (h.progressiveSequences != 0)
        return std::to_string(h.progressiveSequences) + " sequences flagged progressive";
    if (h.framePictures != h.pictures)
        return "field pictures";
    if (h.progressiveFrames != h.pictures)
        return "frames not marked progressive";
    if (h.topFieldFirst != h.pictures)
        return "frames without top field first";
    if (!h.endsWithEndCode)
        return "no sequence end code at the end";
    return "";
}

DvdPlayer::VideoHeaders DvdPlayer::ReadVideoHeaders(const std::string& file)
{
    VideoHeaders h;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) {
        h.error = "cannot open " + file;
        return h;
    }
    // The video elementary stream, packet after packet.
    std::vector<uint8_t> es;
    // The program stream's streams show up as their packets come: the first video one counts.
    int video = -1;
    // The packets of the first video stream are joined into one elementary stream, so start codes
    // split across packets are still found.
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        if (video < 0 && fmt->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = pkt->stream_index;
        if (pkt->stream_index == video)
            es.insert(es.end(), pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    if (video < 0) {
        h.error = "no video in " + file;
        return h;
    }
    // Every 00 00 01 xx start code is examined: B7 is a sequence end, and B5 is an extension whose
    // first nibble is its id, 1 for a sequence extension and 8 for a picture coding extension.
    for (size_t i = 0; i + 4 <= es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        const uint8_t code = es[i + 3];
        if (code == 0xB7) {
            ++h.endCodes;
        } else if (code == 0xB5 && i + 9 <= es.size()) {
            const uint8_t* ext = &es[i + 4];
            if ((ext[0] >> 4) == 1) {
                ++h.sequenceExtensions;
                h.progressiveSequences += (ext[1] & 0x08) != 0;
            } else if ((ext[0] >> 4) == 8) {
                ++h.pictures;
                // Picture coding extension: picture_structure 3 in the low bits of ext[2] is a
                // frame picture, the top bit of ext[3] is top_field_first, and the top bit of
                // ext[4] is progressive_frame.
                h.framePictures += (ext[2] & 0x03) == 3;
                h.topFieldFirst += (ext[3] & 0x80) != 0;
                h.progressiveFrames += (ext[4] & 0x80) != 0;
            }
        }
    }
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
    // An end code anywhere but the last four bytes does not count here.
    h.endsWithEndCode = es.size() >= 4 && std::equal(kEnd, kEnd + 4, es.end() - 4);
    return h;
}

namespace {

// Rebuilds the 33-bit time stamp from the five-byte PES field, dropping the marker bits: 3 bits
// from b[0], then 15 bits from b[1..2] and 15 bits from b[3..4].
int64_t Pts(const uint8_t* b)
{
    return (int64_t((b[0] >> 1) & 7) << 30) | (int64_t(b[1]) << 22) | (int64_t(b[2] >> 1) << 15) |
           (int64_t(b[3]) << 7) | (b[4] >> 1);
}

// Counts what the video of one cell holds, and where it ends.
void CloseCell(DvdPlayer::Cell& cell, const std::vector<uint8_t>& es, int64_t firstPicture, int64_t& frameTime)
{
    for (size_t i = 0; i + 4 <= es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        if (es[i + 3] == 0x00) {
            ++cell.pictures;
        } else if (es[i + 3] == 0xB7) {
            ++cell.endCodes;
        } else if (es[i + 3] == 0xB3 && i + 8 <= es.size()) {
            // 90 kHz ticks per frame, by frame_rate_code.
            static const int64_t kTicks[9] = {0, 3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
            // frame_rate_code is the low nibble of the header's eighth byte; code 3 gives 3600
            // ticks, that is 25 frames per second of 90000 ticks.
            const int code = es[i + 7] & 0x0F;
            if (code >= 1 && code <= 8)
                frameTime = kTicks[code];
        }
    }
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
    cell.endsWithEndCode = es.size() >= 4 && std::equal(kEnd, kEnd + 4, es.end() - 4);
    // frameTime is passed by reference and kept across cells, so a cell without a sequence header
    // uses the previous cell's rate; for example, a first stamp of 90000 and 100 pictures at 3600
    // give videoEnd 450000.
    if (firstPicture >= 0 && frameTime > 0)
        cell.videoEnd = firstPicture + cell.pictures * frameTime;
}

} // namespace

DvdPlayer::VobCells DvdPlayer::ReadCells(const std::string& vob)
{
    VobCells r;
    std::ifstream in(vob, std::ios::binary);
    if (!in) {
        r.error = "cannot open " + vob;
        return r;
    }
    std::vector<uint8_t> es;      // video of the cell being read
    int64_t firstPicture = -1;    // its earliest video time stamp
    int64_t frameTime = 0;        // from the last sequence header
    int64_t audioStamp = -1;      // the cell's last AC-3 time stamp ...
    int64_t audioFrames = 0;      // ... and the frames that start from it on
    // Finishes the current cell: an AC-3 frame is 1536 samples at 48 kHz, 2880 ticks, so a last
    // stamp of 900000 with 3 frames from it gives audioEnd 908640. The per-cell accumulators are
    // then reset, but frameTime is kept.
    auto close = [&] {
        if (r.cells.empty())
            return;
        CloseCell(r.cells.back(), es, firstPicture, frameTime);
        if (audioStamp >= 0)
            r.cells.back().audioEnd = audioStamp + audioFrames * 2880;
        es.clear();
        firstPicture = audioStamp = -1;
        audioFrames = 0;
    };
    uint8_t pack[2048];
    // A trailing partial pack fails the read and ends the loop unread.
    for (long n = 0; in.read(reinterpret_cast<char*>(pack), sizeof pack); ++n) {
        // An MPEG-2 pack header is 00 00 01 BA with the top two bits of the next byte set to 01.
        if (pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA || (pack[4] >> 6) != 1) {
            r.error = "no MPEG-2 pack header at pack " + std::to_string(n);
            return r;
        }
        bool pciRead = false, dsiRead = false;
        pci_t pci{};
        dsi_t dsi{};
        // Packets follow the 14-byte pack header and the stuffing bytes counted in the low three
        // bits of byte 13; scanning stops at the first bytes that are not a start code.
        for (size_t pos = 14 + (pack[13] & 7); pos + 6 <= sizeof pack;) {
            if (pack[pos] != 0 || pack[pos + 1] != 0 || pack[pos + 2] != 1)
                break;
            const uint8_t id = pack[pos + 3];
            // The packet's end is clamped to the pack, so an overlong length field cannot send
            // reads past it.
            const size_t end = std::min(sizeof pack, pos + 6 + ((size_t(pack[pos + 4]) << 8) | pack[pos + 5]));
            uint8_t* body = pack + pos + 6;
            if (id == 0xBF && body + 1 < pack + end) {
                // Private stream 2: the PCI (substream 0) and the DSI (substream 1) of a NAV pack.
                const size_t room = size_t(pack + end - body);
                // The first body byte is the substream number; the NAV structure starts right
                // after it.
                if (body[0] == 0x00 && room >= PCI_BYTES) {
                    navRead_PCI(&pci, body + 1);
                    pciRead = true;
                } else if (body[0] == 0x01 && room >= DSI_BYTES) {
                    navRead_DSI(&dsi, body + 1);
                    dsiRead = true;
                }
            } else if ((id == 0xE0 || id == 0xBD) && body + 3 <= pack + end) {
                // A PTS is present when the top flag bit is set and the header data holds at least
                // its five bytes.
                const bool stamped = (body[1] & 0x80) != 0 && body[2] >= 5 && body + 8 <= pack + end;
                const int64_t pts = stamped ? Pts(body + 3) : -1;
                // The payload follows the three fixed header bytes and the header data length.
                const uint8_t* payload = body + 3 + body[2];
                if (id == 0xE0 && payload <= pack + end) {
                    es.insert(es.end(), payload, static_cast<const uint8_t*>(pack + end));
                    if (stamped && (firstPicture < 0 || pts < firstPicture))
                        firstPicture = pts;
                } else if (id == 0xBD && payload + 4 <= pack + end && (payload[0] & 0xF8) == 0x80) {
                    // AC-3: substream, frames that start here, pointer to the first of them.
                    if (stamped) {
                        // Frames are counted from the last stamped packet on, this packet's frames
                        // included.
                        audioStamp = pts;
                        audioFrames = 0;
                    }
                    audioFrames += payload[1];
                }
            }
            pos = end;
        }
        // Only a pack holding both PCI and DSI is a NAV pack; a change of VOB id or cell id in its
        // DSI closes the previous cell and opens a new one.
        if (pciRead && dsiRead) {
            if (r.cells.empty() || r.cells.back().vobId != dsi.dsi_gi.vobu_vob_idn ||
                r.cells.back().cellId != dsi.dsi_gi.vobu_c_idn) {
                close();
                r.cells.emplace_back();
                r.cells.back().vobId = dsi.dsi_gi.vobu_vob_idn;
                r.cells.back().cellId = dsi.dsi_gi.vobu_c_idn;
            }
            Cell& c = r.cells.back();
            ++c.vobus;
            // Each VOBU overwrites these, so once the cell is read they describe its last VOBU.
            c.lastStart = pci.pci_gi.vobu_s_ptm;
            c.lastEnd = pci.pci_gi.vobu_e_ptm;
            c.lastSequenceEnd = pci.pci_gi.vobu_se_e_ptm;
        }
    }
    // The final cell has no following NAV pack to close it.
    close();
    if (r.cells.empty())
        r.error = "no NAV pack in " + vob;
    return r;
}

// Lists the non-directory entries of one folder under the root of an ISO 9660 image, by name
// without its ";" version suffix; any read failure or missing folder yields an empty map.
std::map<std::string, DvdPlayer::Extent> DvdPlayer::IsoFolder(const std::string& image, const std::string& folder)
{
    std::map<std::string, Extent> files;
    std::ifstream in(image, std::ios::binary);
    auto sectors = [&](uint32_t first, uint32_t bytes) {
        std::vector<uint8_t> b(bytes);
        in.seekg(std::streamoff(first) * 2048);
        in.read(reinterpret_cast<char*>(b.data()), std::streamsize(bytes));
        // A short read yields an empty vector, which the callers then treat as no records.
        if (!in)
            b.clear();
        return b;
    };
    // Directory records store their numbers in both byte orders; only the little-endian half is
    // read.
    auto le32 = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    // The records of a directory, by name: each gives its extent at 2 and its size at 10.
    auto list = [&](uint32_t first, uint32_t bytes) {
        std::map<std::string, std::pair<Extent, bool>> entries;
        const std::vector<uint8_t> d = sectors(first, bytes);
        for (size_t at = 0; at < d.size();) {
            const size_t len = d[at];
            if (len == 0) {  // records do not cross sectors: the rest of this one is empty
                at = (at / 2048 + 1) * 2048;
                continue;
            }
            // A record that is too short, runs past the data or has a name longer than itself ends
            // the listing.
            if (len < 34 || at + len > d.size() || 33 + size_t(d[at + 32]) > len)
                break;
            std::string name(reinterpret_cast<const char*>(&d[at + 33]), d[at + 32]);
            name = name.substr(0, name.find(';'));
            // Bit value 2 of the flags byte at 25 marks a directory.
            entries[name] = {Extent{le32(&d[at + 2]), le32(&d[at + 10])}, (d[at + 25] & 2) != 0};
            at += len;
        }
        return entries;
    };
    const std::vector<uint8_t> pvd = sectors(16, 2048);
    if (pvd.size() != 2048 || pvd[0] != 1 || std::memcmp(&pvd[1], "CD001", 5) != 0)
        return files;
    // The root directory's record sits in the primary volume descriptor at offset 156.
    const auto root = list(le32(&pvd[156 + 2]), le32(&pvd[156 + 10]));
    const auto dir = root.find(folder);
    if (dir == root.end() || !dir->second.second)
        return files;
    for (const auto& [name, entry] : list(dir->second.first.sector, dir->second.first.bytes))
        if (!entry.second)
            files[name] = entry.first;
    return files;
}

// An ECC block is 16 sectors of 2048 bytes; for example, an IFO of 4096 bytes at sector 300 spans
// block 18, so a BUP starting at sector 302 would share it.
std::string SharedEccBlocks(const std::map<std::string, DvdPlayer::Extent>& files, const std::string& set)
{
    const auto ifo = files.find(set + ".IFO"), bup = files.find(set + ".BUP");
    // A missing or empty file is reported as a problem, never as a pass.
    if (ifo == files.end() || bup == files.end() || ifo->second.bytes == 0 || bup->second.bytes == 0)
        return set + ".IFO or " + set + ".BUP missing";
    auto blocks = [](const DvdPlayer::Extent& e) {
        return std::make_pair(e.sector / 16, (e.sector + (e.bytes - 1) / 2048) / 16);
    };
    const auto [ifoFirst, ifoLast] = blocks(ifo->second);
    const auto [bupFirst, bupLast] = blocks(bup->second);
    if (ifoLast < bupFirst || bupLast < ifoFirst)
        return "";
    return set + ".IFO at sector " + std::to_string(ifo->second.sector) + " (" + std::to_string(ifo->second.bytes) +
           " bytes) and " + set + ".BUP at " + std::to_string(bup->second.sector) + " share an ECC block";
}

// Reads one block, turns the libdvdnav event into an Ev and updates buttons_, title_ and stopped_
// on the way.
DvdPlayer::Ev DvdPlayer::Step()
{
    if (!nav_)
        return Ev::Error;
    uint8_t buf[DVD_VIDEO_LB_LEN];
    int32_t event = 0, len = 0;
    if (dvdnav_get_next_block(nav_, buf, &event, &len) != DVDNAV_STATUS_OK) {
        Note(std::string("read error: ") + dvdnav_err_to_string(nav_));
        return Ev::Error;
    }
    switch (event) {
    case DVDNAV_BLOCK_OK:
        return Ev::Block;
    case DVDNAV_NAV_PACKET: {
        pci_t* pci = dvdnav_get_current_nav_pci(nav_);
        // Buttons count only while the highlight status is non-zero; the count sits in the low six
        // bits of btn_ns.
        int n = (pci && (pci->hli.hl_gi.hli_ss & 3) != 0) ? (pci->hli.hl_gi.btn_ns & 0x3f) : 0;
        if (n != buttons_)
            Note("buttons: " + std::to_string(n));
        buttons_ = n;
        return Ev::Nav;
    }
    case DVDNAV_STILL_FRAME:
        // Waiting out a still (also an endless one) is what skipping it stands for.
        dvdnav_still_skip(nav_);
        Note("still skipped");
        return Ev::Still;
    case DVDNAV_WAIT:
        // Waits are skipped as well, so playback never blocks.
        dvdnav_wait_skip(nav_);
        return Ev::Other;
    case DVDNAV_VTS_CHANGE:
    case DVDNAV_CELL_CHANGE: {
        int32_t title = 0, part = 0;
        dvdnav_current_title_info(nav_, &title, &part);
        // Outside a title set, title_ is 0 even if libdvdnav reports a number.
        title_ = dvdnav_is_domain_vts(nav_) ? title : 0;
        if (event == DVDNAV_CELL_CHANGE) {
            auto* cell = reinterpret_cast<dvdnav_cell_change_event_t*>(buf);
            Note(std::string(InMenu() ? "menu" : dvdnav_is_domain_vts(nav_) ? "title" : "first play") +
                 " cell " + std::to_string(cell->cellN) + ", title " + std::to_string(title_));
            // A new cell starts without highlight until its first NAV packet says otherwise.
            buttons_ = 0;
        }
        return Ev::CellChange;
    }
    case DVDNAV_STOP:
        Note("stop");
        stopped_ = true;
        return Ev::Stop;
    default:
        return Ev::Other;
    }
}

// Returns the button count at the first NAV packet of a menu with buttons; -1 on stop, on error or
// after kMaxBlocks blocks.
int DvdPlayer::RunUntilMenu()
{
    for (long i = 0; i < kMaxBlocks; ++i) {
        Ev ev = Step();
        if (ev == Ev::Stop || ev == Ev::Error)
            return -1;
        if (ev == Ev::Nav && InMenu() && buttons_ > 0)
            return buttons_;
    }
    Note("no menu with buttons reached");
    return -1;
}

int DvdPlayer::ActivateButton(int k)
{
    // Buttons are numbered from 1 and checked against the count from the last NAV packet.
    if (!nav_ || !InMenu())
        return -1;
    pci_t* pci = dvdnav_get_current_nav_pci(nav_);
    if (!pci || k < 1 || k > buttons_) {
        Note("no button " + std::to_string(k));
        return -1;
    }
    if (dvdnav_button_select_and_activate(nav_, pci, k) != DVDNAV_STATUS_OK) {
        Note(std::string("button failed: ") + dvdnav_err_to_string(nav_));
        return -1;
    }
    Note("activated button " + std::to_string(k));
    for (long i = 0; i < kMaxBlocks; ++i) {
        Ev ev = Step();
        if (ev == Ev::Stop || ev == Ev::Error)
            return -1;
        // The title counts as playing once its first picture data arrives.
        if (ev == Ev::Block && dvdnav_is_domain_vts(nav_) && title_ > 0)
            return title_;
    }
    return -1;
}

bool DvdPlayer::RunTitleToEnd()
{
    // The title ends well when playback returns by itself to a menu with buttons.
    if (!nav_ || !dvdnav_is_domain_vts(nav_))
        return false;
    for (long i = 0; i < kMaxBlocks; ++i) {
        Ev ev = Step();
        if (ev == Ev::Stop || ev == Ev::Error)
            return false;
        if (ev == Ev::Nav && InMenu() && buttons_ > 0)
            return true;
    }
    return false;
}

// Passes only if the menu's still is met and, after it, a NAV packet with buttons still arrives in
// a menu.
bool DvdPlayer::MenuStaysAfterItsEnd()
{
    if (!nav_ || !InMenu())
        return false;
    bool pastEnd = false;
    for (long i = 0; i < kMaxBlocks; ++i) {
        Ev ev = Step();
        if (ev == Ev::Stop || ev == Ev::Error)
            return false;
        // Reaching a title, or a cell change outside the menus, means the menu did not hold.
        if (!InMenu() && (dvdnav_is_domain_vts(nav_) || ev == Ev::CellChange)) {
            Note("left the menu by itself");
            return false;
        }
        if (ev == Ev::Still)
            pastEnd = true; // the menu's pause at the end of its video
        if (pastEnd && ev == Ev::Nav && InMenu() && buttons_ > 0)
            return true;
    }
    return false;
}

} // namespace fltest
