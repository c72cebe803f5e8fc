// Module Unit1: the scenario handlers of the "User Input" group.

#include "ui/Unit1.h"

#include "automation/errors.h"
#include "automation/invoke.h"
#include "automation/value.h"
#include "host/call_sites.h"
#include "host/uautocad.h"

using automation::AutomationValue;
using automation::InvokeByName;
using UAutoCAD::AcadApp;

// Each chain starts at the application object; the scenarios beyond their first step follow.

void TForm1::btnPromptClick(QObject* /*Sender*/) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
}

void TForm1::btnGetPointClick(QObject* /*Sender*/) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
}

void TForm1::btnGetCornerClick(QObject* /*Sender*/) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
}

void TForm1::btnGetAngleClick(QObject* /*Sender*/) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
}

void TForm1::btnGetDistanceClick(QObject* /*Sender*/) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
}

void TForm1::btnGetIntegerClick(QObject* /*Sender*/) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
}

void TForm1::btnGetEntityClick(QObject* /*Sender*/) {
    // The entity loop ends silently on any error.
    try {
        AutomationValue document;
        InvokeByName(&document, AcadApp, calls::kActiveDocument);
    } catch (const automation::Error&) {
    }
}
