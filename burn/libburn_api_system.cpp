// The libburn seam over the system's libburn: each method is the libburn call of its name.
#include "burn/libburn_api.h"

#include <atomic>

using namespace burn; // libburn.h puts its C API into this namespace for C++

namespace {

// Holds the four libburn objects one write_track builds. They have to outlive the asynchronous
// write, and write_free releases all of them together.
struct TWriteJob {
    burn_disc* disc = nullptr;
    burn_session* session = nullptr;
    burn_track* track = nullptr;
    burn_write_opts* opts = nullptr;
};

class TSystemLibburn final : public TLibburnApi {
public:
    int initialize() override { return burn_initialize(); }
    void quiet() override
    {
        // Every message, whatever its severity, is queued for burn_msgs_obtain, and none is
        // printed; "libburn: " is the print prefix.
        burn_msgs_set_severities(const_cast<char*>("ALL"), const_cast<char*>("NEVER"), const_cast<char*>("libburn: "));
        // A null handler with this mode asks libburn to install no handler of its own, which
        // leaves the program's handlers unchanged.
        burn_set_signal_handling(nullptr, nullptr, 1 | 0x100);
    }
    int msgs_obtain(int* code, char msg[], int* priority, char severity[]) override
    {
        return burn_msgs_obtain(const_cast<char*>("ALL"), code, msg, priority, severity);
    }

    int drive_scan(burn_drive_info** infos, unsigned int* count) override { return burn_drive_scan(infos, count); }
    void drive_info_free(burn_drive_info* infos) override { burn_drive_info_free(infos); }
    int drive_get_adr(burn_drive_info* info, char adr[]) override { return burn_drive_get_adr(info, adr); }
    int drive_scan_and_grab(burn_drive_info** infos, char* adr, int load) override
    {
        return burn_drive_scan_and_grab(infos, adr, load);
    }
    void drive_clear_whitelist() override { burn_drive_clear_whitelist(); }
    void drive_release(burn_drive* drive, int eject) override { burn_drive_release(drive, eject); }

    burn_disc_status disc_get_status(burn_drive* drive) override { return burn_disc_get_status(drive); }
    int disc_get_profile(burn_drive* drive, int* profile, char name[80]) override
    {
        return burn_disc_get_profile(drive, profile, name);
    }
    int disc_erasable(burn_drive* drive) override { return burn_disc_erasable(drive); }
    int drive_get_all_profiles(burn_drive* drive, int* count, int profiles[64], char current[64]) override
    {
        return burn_drive_get_all_profiles(drive, count, profiles, current);
    }
    int drive_get_speedlist(burn_drive* drive, burn_speed_descriptor** list) override
    {
        return burn_drive_get_speedlist(drive, list);
    }
    int drive_free_speedlist(burn_speed_descriptor** list) override { return burn_drive_free_speedlist(list); }
    int drive_get_write_speed(burn_drive* drive) override { return burn_drive_get_write_speed(drive); }
    int drive_get_read_speed(burn_drive* drive) override { return burn_drive_get_read_speed(drive); }
    void drive_set_speed(burn_drive* drive, int read, int write) override { burn_drive_set_speed(drive, read, write); }
    int disc_track_lba_nwa(burn_drive* drive, int* lba, int* nwa) override
    {
        // With null write options and track number 0, libburn reports the addresses for the track
        // that would be written next.
        return burn_disc_track_lba_nwa(drive, nullptr, 0, lba, nwa);
    }
    off_t disc_available_space(burn_drive* drive) override { return burn_disc_available_space(drive, nullptr); }
    // Example: two sessions with one track each give starts {track 1, track 2, lead-out of session
    // 2} and sessions 2. A drive with no disc object gives false, with empty outputs.
    bool read_toc(burn_drive* drive, std::vector<int>& starts, int& sessions) override
    {
        // The outputs are cleared first, so a false return leaves them empty instead of holding an
        // older table.
        starts.clear();
        sessions = 0;
        burn_disc* disc = burn_drive_get_disc(drive);
        if (!disc)
            return false;
        burn_session** list = burn_disc_get_sessions(disc, &sessions);
        for (int s = 0; s < sessions; ++s) {
            int ntracks = 0;
            burn_track** tracks = burn_session_get_tracks(list[s], &ntracks);
            for (int t = 0; t < ntracks; ++t) {
                burn_toc_entry entry{};
                burn_track_get_entry(tracks[t], &entry);
                starts.push_back(entry.start_lba);
            }
            // Only the last session's lead-out is appended, so starts holds the track count plus
            // one entry.
            if (s == sessions - 1) {
                burn_toc_entry leadout{};
                burn_session_get_leadout_entry(list[s], &leadout);
                starts.push_back(leadout.start_lba);
            }
        }
        // burn_drive_get_disc hands out a reference, which has to be released here.
        burn_disc_free(disc);
        return true;
    }
    int read_data(burn_drive* drive, off_t address, char data[], off_t size, off_t* count, int flag) override
    {
        return burn_read_data(drive, address, data, size, count, flag);
    }

    burn_drive_status drive_get_status(burn_drive* drive, burn_progress* p) override
    {
        return burn_drive_get_status(drive, p);
    }
    void drive_cancel(burn_drive* drive) override { burn_drive_cancel(drive); }
    int drive_wrote_well(burn_drive* drive) override { return burn_drive_wrote_well(drive); }
    void disc_erase(burn_drive* drive, int fast) override { burn_disc_erase(drive, fast); }
    int random_access_write(burn_drive* drive, off_t address, char* data, off_t size, int flag) override
    {
        return burn_random_access_write(drive, address, data, size, flag);
    }

    // The second argument is the subchannel file path, and none is used.
    burn_source* file_source_new(const char* path) override { return burn_file_source_new(path, nullptr); }
    // -1 stands for no subchannel descriptor; size is passed on unchanged.
    burn_source* fd_source_new(int fd, off_t size) override { return burn_fd_source_new(fd, -1, size); }
    void source_free(burn_source* source) override { burn_source_free(source); }

    void* write_track(burn_drive* drive, burn_source* source, const TLibburnTrackWrite& how,
                      std::string& reasons) override
    {
        auto* job = new TWriteJob;
        job->disc = burn_disc_create();
        job->session = burn_session_create();
        job->track = burn_track_create();
        burn_disc_add_session(job->disc, job->session, BURN_POS_END);
        // A mode 1 data track with no offset or tail; the third flag asks libburn to pad the last
        // sector.
        burn_track_define_data(job->track, 0, 0, 1, BURN_MODE1);
        // The track takes a reference of its own. The caller keeps its reference and still frees
        // it with source_free.
        burn_track_set_source(job->track, source);
        burn_session_add_track(job->session, job->track, BURN_POS_END);
        // CD-TEXT is set when either text is present, and then both are set; an empty one becomes
        // just its terminator.
        if (!how.cdTextTitle.empty() || !how.cdTextPerformer.empty()) {
            // Copies are made because libburn takes non-const bytes. The size + 1 passes the
            // terminating zero. Block 0 is used, with no pack type name.
            std::string title = how.cdTextTitle, performer = how.cdTextPerformer;
            burn_session_set_cdtext(job->session, 0, 0x80, nullptr, reinterpret_cast<unsigned char*>(title.data()),
                                    int(title.size() + 1), 0);
            burn_session_set_cdtext(job->session, 0, 0x81, nullptr, reinterpret_cast<unsigned char*>(performer.data()),
                                    int(performer.size() + 1), 0);
        }
        job->opts = burn_write_opts_new(drive);
        burn_write_opts_set_perform_opc(job->opts, how.performOpc ? 1 : 0);
        burn_write_opts_set_simulate(job->opts, how.simulate ? 1 : 0);
        burn_write_opts_set_underrun_proof(job->opts, 1);
        burn_write_opts_set_multi(job->opts, how.multi ? 1 : 0);
        // Zero-filled, so reasons is empty if libburn leaves no text.
        char why[BURN_REASONS_LEN] = {};
        // On BURN_WRITE_NONE with no fallback, the job is freed and null is returned. The caller's
        // source reference is unaffected.
        if (burn_write_opts_auto_write_type(job->opts, job->disc, why, 0) == BURN_WRITE_NONE) {
            if (how.fallbackWriteType == 0) {
                reasons = why;
                write_free(job);
                return nullptr;
            }
            // The fallback is forced without checking the reasons libburn gave.
            burn_write_opts_set_write_type(job->opts, burn_write_types(how.fallbackWriteType), BURN_BLOCK_MODE1);
        }
        // burn_disc_write returns once the write has started. Progress comes from
        // drive_get_status, and the job has to stay alive until the drive is idle.
        burn_disc_write(job->opts, job->disc);
        return job;
    }
    // Null is ignored. The options are freed first, then the track, the session and the disc.
    void write_free(void* p) override
    {
        auto* job = static_cast<TWriteJob*>(p);
        if (!job)
            return;
        burn_write_opts_free(job->opts);
        burn_track_free(job->track);
        burn_session_free(job->session);
        burn_disc_free(job->disc);
        delete job;
    }
};

// Null means the system libburn. Every SetLibburn bumps the generation, even when it installs the
// same pointer or null again.
std::atomic<TLibburnApi*> g_installed{nullptr};
std::atomic<unsigned> g_generation{0};

} // namespace

TLibburnApi& SystemLibburn()
{
    // Created on first use, with thread-safe static initialization.
    static TSystemLibburn* api = new TSystemLibburn; // never destroyed: drives may outlive statics
    return *api;
}

TLibburnApi& Libburn()
{
    TLibburnApi* api = g_installed.load();
    return api ? *api : SystemLibburn();
}

void SetLibburn(TLibburnApi* api)
{
    // The pointer is stored before the generation changes.
    g_installed = api;
    ++g_generation;
}

unsigned LibburnGeneration() { return g_generation; }
