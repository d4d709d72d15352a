// The dock's entry shows a batch's progress: on a session bus of the test's own, a listener
// hears the launcher signal go from 0 to 1 and then be taken off.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QTest>
#include <QVariantMap>
#include <string>

#include "app/main_window.h"
#include "filelist/file_list.h"
#include "tests/support/test_support.h"

namespace {

struct Update {
  QString app_uri;
  double progress;
  bool visible;
};

// A session bus of its own, gone with the object. Started with fork and exec, which work
// also under qemu-user, where QProcess fails to start a program.
class SessionBus {
 public:
  SessionBus() {
    int address[2];
    if (pipe(address) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(address[0]);
      dup2(address[1], STDOUT_FILENO);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address", nullptr);
      _exit(127);
    }
    close(address[1]);
    // dbus-daemon prints its address once it listens; end of file is a daemon that failed.
    char c = 0;
    while (pid_ > 0 && read(address[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(address[0]);
  }
  ~SessionBus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Empty when the bus did not start.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

class LauncherListener : public QObject {
  Q_OBJECT

 public:
  std::vector<Update> updates;

 public slots:
  void Heard(const QString& app_uri, const QVariantMap& properties) {
    updates.push_back({app_uri, properties["progress"].toDouble(), properties["progress-visible"].toBool()});
  }
};

TEST(LauncherProgress, TheDocksEntryFollowsTheBatchAndIsClearedAfterIt) {
  const SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const QByteArray address = QByteArray::fromStdString(bus.address());
  // Before anything in this process opens the session bus.
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  QGuiApplication::setDesktopFileName("qev-webp-converter");

  LauncherListener listener;
  QDBusConnection heard = QDBusConnection::connectToBus(QString::fromUtf8(address), "listener");
  ASSERT_TRUE(heard.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", &listener,
                            SLOT(Heard(QString, QVariantMap))));

  test_support::TempDir dir;
  WorkerPool pool(2);
  TForm1 form(pool);
  for (int i = 0; i < 8; ++i) {
    const std::string path = dir / (std::to_string(i) + ".webp");
    test_support::WriteFile(path, test_support::EncodeWebP(test_support::Pattern(300, 200, false), false));
    AppendFile(QByteArray::fromStdString(path), *form.ListBox1);
  }
  form.Button1->click();
  // The batch has ended; its last signals are on their way through the bus. The wait is
  // bounded only against a hang.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !listener.updates.empty() && !listener.updates.back().visible; },
                              5 * 60 * 1000))
      << listener.updates.size() << " updates heard, none taking the progress off";

  const std::vector<Update>& updates = listener.updates;
  EXPECT_EQ(updates.front().progress, 0.0);
  EXPECT_TRUE(updates.front().visible);
  for (std::size_t i = 0; i < updates.size(); ++i) {
    EXPECT_EQ(updates[i].app_uri, "application://qev-webp-converter.desktop");
    if (i > 0 && updates[i].visible) {
      EXPECT_GT(updates[i].progress, updates[i - 1].progress);
    }
  }
  ASSERT_GE(updates.size(), 3u);
  EXPECT_EQ(updates[updates.size() - 2].progress, 1.0);
  EXPECT_TRUE(updates[updates.size() - 2].visible);
}

}  // namespace

#include "launcher_progress_test.moc"
