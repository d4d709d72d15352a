#include "app/web_link.h"

#include <QLocale>
#include <QUrl>

#include "app/shell.h"

namespace {

bool StartsWithUpperCased(const QString& address, const QString& prefix) {
  return QLocale().toUpper(address.left(prefix.size())) == prefix;
}

}  // namespace

QString WithWebScheme(const QString& address) {
  if (StartsWithUpperCased(address, "HTTP://") || StartsWithUpperCased(address, "HTTPS://") ||
      StartsWithUpperCased(address, "FTP://"))
    return address;
  return "http://" + address;
}

void OpenWebLink(const QString& address) { ShellExecute(WithWebScheme(address)); }

QString SiteCaption(const QString& site_address) {
  return "VISIT US:  HTTPS://" + QUrl(site_address).host().toUpper();
}
