#pragma once
// The libburn calls the burn library makes, one method each (a write's disc, session, track and
// options are built in one call, as they are only ever built together). The system's libburn
// stands behind it (libburn_api_system.cpp); tests install a scripted one, so the code above runs
// without a burner. Only burn_drives_libburn.cpp calls it.
#include <libburn/libburn.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace burnapi {
using burn::burn_disc;
using burn::burn_disc_status;
using burn::burn_drive;
using burn::burn_drive_info;
using burn::burn_drive_status;
using burn::burn_progress;
using burn::burn_source;
using burn::burn_speed_descriptor;
} // namespace burnapi

// One write of one data track, as libburn is told it.
struct TLibburnTrackWrite {
    bool simulate = false;
    bool performOpc = false;
    bool multi = false;          // false: the disc is closed after the write
    int fallbackWriteType = 0;   // BURN_WRITE_*: used when libburn finds none (0: refuse then)
    std::string cdTextTitle, cdTextPerformer; // empty: none
};

class TLibburnApi {
public:
    using burn_disc_status = burnapi::burn_disc_status;
    using burn_drive = burnapi::burn_drive;
    using burn_drive_info = burnapi::burn_drive_info;
    using burn_drive_status = burnapi::burn_drive_status;
    using burn_progress = burnapi::burn_progress;
    using burn_source = burnapi::burn_source;
    using burn_speed_descriptor = burnapi::burn_speed_descriptor;

    virtual ~TLibburnApi() = default;

    virtual int initialize() = 0;
    // Messages kept for burn_msgs_obtain, no signal handler of libburn's.
    virtual void quiet() = 0;
    virtual int msgs_obtain(int* code, char msg[], int* priority, char severity[]) = 0;

    virtual int drive_scan(burn_drive_info** infos, unsigned int* count) = 0;
    virtual void drive_info_free(burn_drive_info* infos) = 0;
    virtual int drive_get_adr(burn_drive_info* info, char adr[]) = 0;
    // Grabs the drive at adr. For a device address libburn puts adr alone on its scan whitelist
    // and leaves it there: later scans see that drive only until drive_clear_whitelist.
    virtual int drive_scan_and_grab(burn_drive_info** infos, char* adr, int load) = 0;
    virtual void drive_clear_whitelist() = 0;
    virtual void drive_release(burn_drive* drive, int eject) = 0;

    virtual burn_disc_status disc_get_status(burn_drive* drive) = 0;
    virtual int disc_get_profile(burn_drive* drive, int* profile, char name[80]) = 0;
    virtual int disc_erasable(burn_drive* drive) = 0;
    virtual int drive_get_all_profiles(burn_drive* drive, int* count, int profiles[64], char current[64]) = 0;
    virtual int drive_get_speedlist(burn_drive* drive, burn_speed_descriptor** list) = 0;
    virtual int drive_free_speedlist(burn_speed_descriptor** list) = 0;
    virtual int drive_get_write_speed(burn_drive* drive) = 0;
    virtual int drive_get_read_speed(burn_drive* drive) = 0;
    virtual void drive_set_speed(burn_drive* drive, int read, int write) = 0;
    virtual int disc_track_lba_nwa(burn_drive* drive, int* lba, int* nwa) = 0;
    virtual off_t disc_available_space(burn_drive* drive) = 0;
    // Start blocks of the tracks and the lead-out, and the session count; false: no table.
    virtual bool read_toc(burn_drive* drive, std::vector<int>& starts, int& sessions) = 0;
    virtual int read_data(burn_drive* drive, off_t address, char data[], off_t size, off_t* count, int flag) = 0;

    virtual burn_drive_status drive_get_status(burn_drive* drive, burn_progress* p) = 0;
    virtual void drive_cancel(burn_drive* drive) = 0;
    virtual int drive_wrote_well(burn_drive* drive) = 0;
    virtual void disc_erase(burn_drive* drive, int fast) = 0;
    virtual int random_access_write(burn_drive* drive, off_t address, char* data, off_t size, int flag) = 0;

    virtual burn_source* file_source_new(const char* path) = 0;
    virtual burn_source* fd_source_new(int fd, off_t size) = 0;
    virtual void source_free(burn_source* source) = 0; // one reference
    // Builds the disc of one track from source (taking a reference of its own) and starts
    // burn_disc_write. Null, with libburn's reasons, when no write type fits. The job is freed
    // by write_free once the drive is idle again.
    virtual void* write_track(burn_drive* drive, burn_source* source, const TLibburnTrackWrite& how,
                              std::string& reasons) = 0;
    virtual void write_free(void* job) = 0;
};

// The libburn the burn library talks to: the system's unless a test installed another.
TLibburnApi& Libburn();
// Installs api (nullptr: the system's again). Only while no drive is grabbed.
void SetLibburn(TLibburnApi* api);
// Changes whenever SetLibburn installs a libburn: what was kept of another one is stale.
unsigned LibburnGeneration();
// The system's libburn.
TLibburnApi& SystemLibburn();
