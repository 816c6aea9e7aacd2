// Program entry point: one running copy per user; a later start hands its project over and ends.
#include "app/app_paths.h"
#include "app/application.h"
#include "app/form1.h"
#include "app/settings_form.h"
#include "app/wizard_form.h"
#include "platform/single_instance.h"

#include <cstdlib>
#include <memory>

namespace {

// FRAMELOOM_INSTANCE names the single-instance socket instead of the per-user default (tests).
QString InstanceName()
{
    const char* name = std::getenv("FRAMELOOM_INSTANCE");
    return name && *name ? QString::fromLocal8Bit(name) : DefaultInstanceName();
}

} // namespace

int main(int argc, char** argv)
{
    CommandLine = MakeCommandLine(argc, argv);
    // Qt's local sockets need the application object, so it comes first; a later copy shows nothing.
    TApplication app(argc, argv);

    TSingleInstance instance(InstanceName());
    if (!instance.TryBecomePrimary())
        return HandOverToRunningCopy(CommandLine, argc > 1 ? argv[1] : nullptr, instance.Name());

    HoldHandOvers(instance);
    try {
        UseWritableDataFolder();
        // The forms in their order; the main window is the application's main window.
        auto form1 = std::make_unique<TForm1>();
        auto settingForm = std::make_unique<TSettingForm>(form1.get());
        auto wizardForm = std::make_unique<TWizardForm>(form1.get());
        form1->AttachSingleInstance(instance);
        CentreOnScreen(form1.get());
        form1->show();
        app.exec();
        wizardForm.reset();
        settingForm.reset();
        form1.reset();
    } catch (...) {
        ShowException();
    }
    return 0;
}
