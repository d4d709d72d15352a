/*
 * Completes web addresses before ShellExecute gets them, and builds a site's caption.
 */
#include "app/web_link.h"

#include <QLocale>
#include <QUrl>

#include "app/shell.h"

QString WithWebScheme(const QString& address) {
  for (const QString prefix : {"HTTP://", "HTTPS://", "FTP://"})
    if (QLocale().toUpper(address.left(prefix.size())) == prefix) return address;
  return "http://" + address;
}

void OpenWebLink(const QString& address) { ShellExecute(WithWebScheme(address)); }

// The address needs its scheme: QUrl reads a bare "a.com" as a path, leaving the host empty.
QString SiteCaption(const QString& site_address) {
  return "VISIT US:  HTTPS://" + QUrl(site_address).host().toUpper();
}
