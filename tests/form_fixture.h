#pragma once
// The ground the main window tests stand on: settings file and work folder in a fresh temporary
// folder, the program data of the build, every message box collected and answered, no dialog
// that would wait for a user, and one pseudo DVD writer with a blank DVD-R (drives.ini in dir).
#include "platform/message_box.h"
#include "tests/test_util.h"

#include "app/form1.h"

#include <QColor>
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace fltest {

// Presses the export page's Start. While the export window is up, closeWhen is asked every
// 10 ms; once it holds (or after limitMs) the window is closed as by its close box. True when
// the limit was reached.
bool RunExportUntil(TForm1& form, const std::function<bool()>& closeWhen, int limitMs);

class FormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Each message box lands here; the default keeps it in `messages` and answers `answer`.
    virtual int OnMessage(const TMessageRequest& r);

    // The texts of the collected messages, in order.
    std::vector<QString> Texts() const;

    // A 40 x 30 picture of one colour at dir/name (folders made as needed), in the format its
    // extension names: JPEG, TIFF, PPM or ICO, and PNG for any other. Returns its path.
    std::string SolidPhoto(const std::string& name, const QColor& colour);

    // A main window whose albums show photos for photo seconds with trans-second cross-fades.
    static std::unique_ptr<TForm1> FormWithDurations(int photo, int trans);

    TempDir dir;
    std::vector<TMessageRequest> messages;
    int answer = mbOK;

private:
    std::string savedDataHome_;
};

} // namespace fltest
