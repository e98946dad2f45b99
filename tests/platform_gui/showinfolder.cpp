// Showing a file in the file manager: over the session bus when a file
// manager owns the name there, else its folder through the desktop's
// opener. A private bus of the test's own, a file manager in Python, and an
// opener on PATH that writes down what it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <iterator>
#include <memory>

#include "ShowInFolder.h"

using namespace lv;

namespace {

std::string Slurp(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class ShowInFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char arg0[] = "showinfolder_tests";
        static char* argv[] = {arg0, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        // The bus must be ours before anything in the process connects.
        Bus = new QProcess;
        Bus->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
        ASSERT_TRUE(Bus->waitForStarted(5000));
        ASSERT_TRUE(Bus->waitForReadyRead(5000));
        const QByteArray address = Bus->readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    }
    static void TearDownTestSuite() {
        if (Bus) {
            Bus->terminate();
            Bus->waitForFinished(3000);
            delete Bus;
            Bus = nullptr;
        }
    }

    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Work = QFile::encodeName(Dir.path()).toStdString();
        // The opener: writes its one argument, as bytes, and ends with the
        // status the test asks for.
        const std::string opener = Work + "/xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << Work << "/opened'\nexit ${FAKE_OPENER_STATUS:-0}\n";
        chmod(opener.c_str(), 0755);
        qputenv("PATH", QByteArray::fromStdString(Work) + ":/usr/bin:/bin");
        qunsetenv("FAKE_OPENER_STATUS");
    }
    void TearDown() override {
        if (FileManager) {
            FileManager->kill();
            FileManager->waitForFinished(3000);
            // Until the bus has let the name go, the next test would see it.
            WaitFor([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     QString::fromLatin1(FileManagerService)); });
        }
    }

    void StartFileManager(bool Fail) {
        FileManager = std::make_unique<QProcess>();
        QStringList args{QStringLiteral(LUMVISTA_FILE_MANAGER), QString::fromStdString(Work + "/calls")};
        if (Fail) args << QStringLiteral("fail");
        FileManager->start(QStringLiteral("/usr/bin/python3"), args);
        ASSERT_TRUE(FileManager->waitForStarted(5000));
        ASSERT_TRUE(WaitFor([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(QString::fromLatin1(FileManagerService)).value();
        }));
    }

    template <class F>
    static bool WaitFor(F Done, int Ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (!Done()) {
            if (t.elapsed() > Ms) return false;
            QTest::qWait(20);
        }
        return true;
    }

    // Shows PATH and lets the events run until the opener or the file
    // manager has been heard from, or a failure was reported.
    void Show(const std::string& Path) {
        ShowInFolder(&Owner, Path, [this] { ++Failures; });
        WaitFor([this] { return Failures > 0 || access((Work + "/opened").c_str(), F_OK) == 0 || !Slurp(Work + "/calls").empty(); });
        QTest::qWait(300);  // anything more that would come
    }

    static inline QProcess* Bus = nullptr;
    QTemporaryDir Dir;
    std::string Work;
    std::unique_ptr<QProcess> FileManager;
    QObject Owner;
    int Failures = 0;
};

// A name that is not UTF-8, with a blank and a percent sign in it.
const std::string kOddName = "a b%\xff\xfe.jpg";

}  // namespace

TEST_F(ShowInFolderTest, FileManagerOnTheBusShowsTheItem) {
    StartFileManager(false);
    Show(Work + "/" + kOddName);
    EXPECT_EQ(Slurp(Work + "/calls"), "ShowItems file://" + Work + "/a%20b%25%FF%FE.jpg startup=[]\n");
    EXPECT_FALSE(access((Work + "/opened").c_str(), F_OK) == 0) << "the folder was opened as well";
    EXPECT_EQ(Failures, 0);
}

TEST_F(ShowInFolderTest, WithoutAFileManagerTheFolderOpens) {
    const std::string sub = Work + "/\xe5\x86\x99\xe7\x9c\x9f \xff";  // Japanese, a blank, a byte that is no UTF-8
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    Show(sub + "/" + kOddName);
    EXPECT_EQ(Slurp(Work + "/opened"), sub);
    EXPECT_EQ(Failures, 0);
    rmdir(sub.c_str());  // Qt cannot name it to remove it
}

TEST_F(ShowInFolderTest, AFileManagerThatFailsFallsBackToTheFolder) {
    StartFileManager(true);
    Show(Work + "/x.jpg");
    EXPECT_NE(Slurp(Work + "/calls"), "");
    EXPECT_EQ(Slurp(Work + "/opened"), Work);
    EXPECT_EQ(Failures, 0);
}

TEST_F(ShowInFolderTest, NeitherWayWorksReportsOnce) {
    qputenv("FAKE_OPENER_STATUS", "4");
    Show(Work + "/x.jpg");
    EXPECT_EQ(Slurp(Work + "/opened"), Work);
    EXPECT_EQ(Failures, 1);
}

TEST(ShowInFolderNames, UrisAndFolders) {
    struct Case {
        std::string path, uri, folder;
    } cases[] = {
        {"/home/u/pic.jpg", "file:///home/u/pic.jpg", "/home/u"},
        {"/pic.jpg", "file:///pic.jpg", "/"},
        {"/a/b c#?.jpg", "file:///a/b%20c%23%3F.jpg", "/a"},
        {"/\xe5\x86\x99/\xff.png", "file:///%E5%86%99/%FF.png", "/\xe5\x86\x99"},
        {"/a/-x~_.jpg", "file:///a/-x~_.jpg", "/a"},
        {"relative.jpg", "file://relative.jpg", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUri(c.path), c.uri);
        EXPECT_EQ(FolderOf(c.path), c.folder);
    }
}
