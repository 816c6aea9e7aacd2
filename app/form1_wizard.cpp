// The start-up wizard from the main window: its one-shot start-up timer and the "Wizard" button.
#include "app/form1.h"

#include "app/wizard_form.h"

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
    ShowWizard();
}

void TForm1::SnButton17Click(QObject* Sender) { ShowWizard(); }
