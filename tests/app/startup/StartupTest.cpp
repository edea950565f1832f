// The units' initialization, step by step: the table's order and where the logging settings are
// made and read.

#include "app/Startup.h"

#include "core/ExePath.h"
#include "logging/LogLink.h"
#include "logging/LogTest.h"
#include "logapp/VornThread.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>

using namespace vorn;

namespace {

// One entry per step; a step that stands for several units has their names in one text, separated
// by commas.
QStringList unitNames()
{
    QStringList names;
    for (const UnitStep& step : unitSteps())
        names << QString::fromLatin1(step.unit);
    return names;
}

} // namespace

// Compares the whole table without running a step, so a unit added, dropped or moved needs the
// same change in this list.
TEST(Startup, TableInTheUnitsOrder)
{
    const QStringList expected = {
        "utraywin",
        "ZMQ.API",
        "Vorn.LogLink.Protocol",
        "Vorn.LogLink",
        "liblogvar, libnetutils",
        "Vorn.JSONReader, Vorn.JSONWriter",
        "VornAll.rest",
        "Vorn.DBService",
        "libRTTI",
        "vorn.json.serializeroptions, Vorn.Json.Serializer",
        "libVornJson",
        "Vorn.ajo",
        "Vorn.rest.dbservice",
        "Vorn.ao",
        "Vorn.Persistence",
        "Vorn.json.types, Vorn.json.vcl, Vorn.strUtils",
        "Vorn.json.globals",
        "Vorn.json",
        "libloginfo",
        "liblogtest",
        "libVornThread",
        "Vorn.db",
        "Vorn.TableReader",
        "Vorn.rest.server, Vorn.ws.shared, Vorn.WSS, Vorn.ServerForm, Vorn.FileServiceTypes",
        "Vorn.FileService",
        "Vorn.FileServiceImplementation",
    };
    EXPECT_EQ(unitNames(), expected);
}

// Nothing before the JSON library's globals makes the logging settings; that unit makes them and
// reads the settings file.
TEST(Startup, LoggingSettingsAreReadAtTheGlobalsUnit)
{
    const QString folder = joinPath(exeDir(), "ostel");
    // A folder left by an earlier run would make the checks below fail for the wrong step.
    QDir(folder).removeRecursively();
    const auto& steps = unitSteps();
    // Declared outside the loop because the index carries on: steps before the globals unit, that
    // unit itself, then the rest.
    size_t i = 0;
    for (; i < steps.size() && std::strcmp(steps[i].unit, "Vorn.json.globals") != 0; ++i) {
        steps[i].init();
        EXPECT_FALSE(QDir(folder).exists()) << "made by " << steps[i].unit;
    }
    // If no step has that name, i equals the size and steps[i] would read past the end.
    ASSERT_LT(i, steps.size());

    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // The braces matter: the file is closed, and its text written out, before the step below
        // reads it.
        QFile f(joinPath(folder, "ostel.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"classes":[{"enable":false,"OwnerClass":"TQuiet"}]})");
    }
    steps[i].init();
    EXPECT_TRUE(oLog()->loaded());
    // TQuiet is switched off by the file; TLoud is not mentioned there and so stays enabled.
    EXPECT_FALSE(ostelCFG("TQuiet")->Enabled());
    EXPECT_TRUE(ostelCFG("TLoud")->Enabled());

    // The remaining steps run too, so that the start-up is complete before it is shut down.
    for (++i; i < steps.size(); ++i)
        steps[i].init();
    EXPECT_NE(globalOstel(), nullptr);
    stopThreads();
    VornLog::Shutdown();
    QDir(folder).removeRecursively();
}
