#include "WindowMain.h"

#include <exception>
#include <memory>

#include <QApplication>
#include <QtGlobal>

#include "Headless.h"
#include "KissServer.h"
#include "SDRMasterDevice.h"
#include "Services.h"

SDRMasterDevice* g_sdr = nullptr;
namespace Globals {
MurvaneForm* form = nullptr;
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
    std::unique_ptr<KissServer> kiss; // outlives the receiver, whose decoder feeds it
    auto sdr = makeReceiver(options.plugin, options.audioOut, options.audioShape);
    bool kissFailed = false;
    kiss = startKissServer(*sdr, options.kissPort, options.kissBind, &kissFailed);
    if (kissFailed)
        return 1;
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
    // The KISS clients' last frames and farewells still reach the window's log.
    if (kiss)
        kiss->stop();
    // Disposal writes the settings; the receiver goes after the window that uses it.
    Globals::form = nullptr;
    form.reset();
    g_sdr = nullptr;
    sdr.reset();
    return 0;
}
