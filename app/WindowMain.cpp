#include "WindowMain.h"

#include <exception>
#include <memory>

#include <QApplication>
#include <QtGlobal>

#include "SDRMasterDevice.h"
#include "Services.h"
#include "Headless.h"

SDRMasterDevice* g_sdr = nullptr;
namespace Globals {
MurvaneForm* form = nullptr;
}

bool windowPlatformAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int runWindow(int& argc, char** argv, const WindowRunOptions& options)
{
    // The command line is the program's own (Qt would take --plugin as its
    // own option): Qt sees the program name only.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    QApplication::setOrganizationName("Ostrane");
    QApplication::setApplicationName("Murvane");

    DebugLog("creating SDRMasterDevice");
    auto sdr = makeReceiver(options.plugin, options.audioOut, options.audioShape);
    g_sdr = sdr.get();

    DebugLog("creating MurvaneForm");
    auto form = std::make_unique<MurvaneForm>(*sdr, options.form);
    Globals::form = form.get();
    form->load();
    form->show();

    DebugLog("calling Application::Run");
    try {
        QApplication::exec();
    } catch (const std::exception& e) {
        DebugLog(std::string("caught exception in Application::Run: ") + e.what());
    } catch (...) {
        DebugLog("caught exception in Application::Run: unknown exception");
    }
    // Disposal writes the settings; the receiver goes after the window that uses it.
    Globals::form = nullptr;
    form.reset();
    g_sdr = nullptr;
    sdr.reset();
    return 0;
}
