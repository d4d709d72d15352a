/*
 * Checks how an address gets its web scheme, how it reaches the desktop, and which parts of the
 * window open a page. While a Browser lives, it is the handler that QDesktopServices calls for web
 * addresses, so an opened page lands in its list. Each test therefore makes one before it acts,
 * then compares the whole list, which catches a second opening as well as a wrong address.
 */
#include "app/web_link.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QTest>
#include <QUrl>

#include "app/main_window.h"
#include "app/web_addresses.h"
#include "platform/worker_pool.h"

namespace {

// Stands in for the browser: takes every web address that the desktop is asked to open.
class Browser : public QObject {
  Q_OBJECT

 public:
  Browser() {
    // Qt calls the slot by this name, so renaming Open breaks the link at run time, not at build
    // time.
    for (const char* scheme : {"http", "https", "ftp"}) QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  ~Browser() override {
    // Unsets by scheme, for the whole process: two Browsers must not overlap, or the first to go
    // takes the other's handlers with it.
    for (const char* scheme : {"http", "https", "ftp"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened << url; }
};

struct SchemeCase {
  const char* address;
  const char* expected;
};

TEST(WebLink, AddressesWithoutAWebSchemeGetHttp) {
  const SchemeCase cases[] = {
      {"intranet/page", "http://intranet/page"},
      {"Https://a", "Https://a"},
      {"ftp://b", "ftp://b"},
      {"HTTP://c/d", "HTTP://c/d"},
      {"mailto:c", "http://mailto:c"},
      {"https:/one-slash", "http://https:/one-slash"},
      {"ftp:", "http://ftp:"},
      {"", "http://"},
  };
  for (const SchemeCase& test : cases) {
    SCOPED_TRACE(test.address);
    EXPECT_EQ(WithWebScheme(test.address), test.expected);
  }
}

TEST(WebLink, OpenWebLinkHandsTheAddressToTheDesktopOnce) {
  const SchemeCase cases[] = {
      {"intranet/page", "http://intranet/page"},
      {"Https://a", "https://a"},
      {"ftp://b", "ftp://b"},
  };
  for (const SchemeCase& test : cases) {
    SCOPED_TRACE(test.address);
    Browser browser;
    OpenWebLink(test.address);
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(test.expected)});
  }
}

TEST(WebLink, TheLabelOpensTheDonationPageAndHelpTheProgramsPage) {
  WorkerPool pool(2);
  TForm1 form(pool);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  Browser browser;
  QTest::mouseClick(form.lbDllOk, Qt::LeftButton);
  EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(DonationPageAddress)});
  // Emptied so that the next comparison sees only what Help opens.
  browser.opened.clear();
  form.btnHelp->click();
  EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(HelpPageAddress)});
}

TEST(WebLink, TheLabelReachedByTabOpensTheDonationPageOnEnterReturnOrSpace) {
  WorkerPool pool(2);
  TForm1 form(pool);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.btnHelp->setFocus();
  QTest::keyClick(form.btnHelp, Qt::Key_Tab);
  // The keys below go straight to the label, so only this check proves that Tab reaches it.
  ASSERT_EQ(QApplication::focusWidget(), form.lbDllOk);
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(QKeySequence(key).toString().toStdString());
    Browser browser;
    QTest::keyClick(form.lbDllOk, key);
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(DonationPageAddress)});
  }
  // Other keys open nothing.
  Browser browser;
  QTest::keyClick(form.lbDllOk, Qt::Key_A);
  QTest::keyClick(form.lbDllOk, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(browser.opened.isEmpty());
  // A click opens the page and leaves the keyboard where it was.
  form.btnAdd->setFocus();
  // The list is still empty here, so its one entry comes from this click.
  QTest::mouseClick(form.lbDllOk, Qt::LeftButton);
  EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(DonationPageAddress)});
  EXPECT_EQ(QApplication::focusWidget(), form.btnAdd);
}

TEST(WebLink, TheLabelShowsTheSitesHostInCapitals) {
  // Only scheme and host are kept: "/start" is dropped in the second case.
  EXPECT_EQ(SiteCaption("https://qev.example.org"), "VISIT US:  HTTPS://QEV.EXAMPLE.ORG");
  EXPECT_EQ(SiteCaption("https://Shop.Example.net/start"), "VISIT US:  HTTPS://SHOP.EXAMPLE.NET");
}

}  // namespace

#include "web_link_test.moc"
