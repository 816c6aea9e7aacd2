// The start-up wizard from the main window: its one-shot start-up timer and the "Wizard" button.
#include "app/form1.h"

#include "app/wizard_form.h"
#include "platform/single_instance.h"

#include <QTimer>

void TForm1::ShowWizard()
{
    if (WizardForm) {
        WizardForm->exec();
        return;
    }
    TWizardForm wizard(this);
    wizard.exec();
}

void TForm1::Timer4Timer(QObject* Sender)
{
    Timer4->stop();
    // A project handed over while the window was being made is what the user asked for: it
    // opens instead of the wizard, as a project on the command line does.
    if (ProjectHandedOverWaiting()) {
        instance_->Deliver();
        return;
    }
    ShowWizard();
}

void TForm1::SnButton17Click(QObject* Sender) { ShowWizard(); }
