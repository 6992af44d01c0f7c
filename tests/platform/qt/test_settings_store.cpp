/*
 * Checks the Qt settings store against real INI files in a temporary folder: values read back
 * intact, a failed write is reported, and a read-only store leaves the disk alone. The fixture
 * redirects Qt's user path before each test builds its store.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>

#include "TempFolder.h"
#include "platform/qt/QtSettingsStore.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

// Points the store at a folder of the test's own.
class QtSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This path is global to the process and does not affect QSettings objects that already
        // exist, so it has to be set before a store is created.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(folder.path().string()));
    }
    // Points Qt back at the environment's folder, so later tests in the same process do not
    // inherit this one.
    void TearDown() override {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
    }

    TempFolder folder{"kelvarin-settings"};
};

TEST_F(QtSettingsTest, SavedValuesReadBackAsUtf8) {
    QtSettingsStore store;
    EXPECT_EQ(store.save("kelvarin", "InitValues", "FirmDir", "/home/josé/fw"), std::nullopt);
    // Read through a second store, so the value cannot come from a member of the one that saved
    // it.
    EXPECT_EQ(QtSettingsStore().read("kelvarin", "InitValues", "FirmDir"), "/home/josé/fw");
}

// Root ignores permission bits, so the settings file is made unwritable by
// putting a folder where it belongs.
TEST_F(QtSettingsTest, AFailedWriteIsReportedWithTheFileName) {
    fs::create_directories(folder.path() / "kelvarin/kelvarin.ini");
    QtSettingsStore store;
    const MaybeError failure = store.save("kelvarin", "InitValues", "ComPort", "2");
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->description.find("kelvarin.ini: cannot be written"), std::string::npos)
        << failure->description;
}

TEST_F(QtSettingsTest, AReadOnlyStoreWritesNothing) {
    QtSettingsStore store(QtSettingsStore::Access::ReadOnly);
    // A read-only save reports no error, so only the absent file shows that nothing was written.
    EXPECT_EQ(store.save("kelvarin", "InitValues", "ComPort", "2"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder.path() / "kelvarin/kelvarin.ini"));
}

}  // namespace
}  // namespace kelvarin::testing
