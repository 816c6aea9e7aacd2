#include "tests/dvd_player.h"

#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

#include <algorithm>
#include <cstdint>
#include <vector>
extern "C" {
#include <libavformat/avformat.h>
}

namespace fltest {

DvdPlayer::DvdPlayer() = default;

DvdPlayer::~DvdPlayer()
{
    if (nav_)
        dvdnav_close(nav_);
}

void DvdPlayer::Note(const std::string& line)
{
    if (log_.size() < 20000)
        log_ += line + "\n";
}

bool DvdPlayer::OpenFolder(const std::string& path)
{
    if (nav_) {
        dvdnav_close(nav_);
        nav_ = nullptr;
    }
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
    buttons_ = 0;
    title_ = 0;
    stopped_ = false;
    Note("opened " + path);
    return true;
}

bool DvdPlayer::InMenu() const
{
    return nav_ && (dvdnav_is_domain_vtsm(nav_) || dvdnav_is_domain_vmgm(nav_));
}

bool DvdPlayer::InTitleSetMenu() const { return nav_ && dvdnav_is_domain_vtsm(nav_); }

int DvdPlayer::PressTopMenu()
{
    if (!nav_)
        return -1;
    if (dvdnav_menu_call(nav_, DVD_MENU_Title) != DVDNAV_STATUS_OK) {
        Note(std::string("top menu key: ") + dvdnav_err_to_string(nav_));
        return -1;
    }
    Note("top menu key");
    buttons_ = 0;
    return RunUntilMenu();
}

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
                h.framePictures += (ext[2] & 0x03) == 3;
                h.topFieldFirst += (ext[3] & 0x80) != 0;
                h.progressiveFrames += (ext[4] & 0x80) != 0;
            }
        }
    }
    static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
    h.endsWithEndCode = es.size() >= 4 && std::equal(kEnd, kEnd + 4, es.end() - 4);
    return h;
}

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
        dvdnav_wait_skip(nav_);
        return Ev::Other;
    case DVDNAV_VTS_CHANGE:
    case DVDNAV_CELL_CHANGE: {
        int32_t title = 0, part = 0;
        dvdnav_current_title_info(nav_, &title, &part);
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

bool DvdPlayer::MenuStaysAfterItsEnd()
{
    if (!nav_ || !InMenu())
        return false;
    bool pastEnd = false;
    for (long i = 0; i < kMaxBlocks; ++i) {
        Ev ev = Step();
        if (ev == Ev::Stop || ev == Ev::Error)
            return false;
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
