// Module Unit1: the scenario handlers of the "SelectionSets" group.

#include "ui/Unit1.h"

#include "automation/invoke.h"
#include "automation/value.h"
#include "host/call_sites.h"
#include "host/uautocad.h"

using automation::AutomationValue;
using automation::InvokeByName;
using UAutoCAD::AcadApp;

// Each scenario first obtains the working selection set, whose chain starts at the application object;
// the scenarios beyond that first step follow.

void TForm1::btnSelectOnScreenClick(QObject* /*Sender*/) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
}

void TForm1::SelectOnScreenAllClick(QObject* /*Sender*/) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
}

void TForm1::btnSelectAtPointClick(QObject* /*Sender*/) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
}

void TForm1::btnSelectByPolygonClick(QObject* /*Sender*/) {
    AutomationValue document;
    InvokeByName(&document, AcadApp, calls::kActiveDocument);
}
