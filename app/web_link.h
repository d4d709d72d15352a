#pragma once
// Opening the maker's web pages in the user's browser.
#include <QString>

// `address` unchanged when it begins with "http://", "https://" or "ftp://" in any letter
// case, otherwise with "http://" in front.
QString WithWebScheme(const QString& address);

// Hands `address`, with a scheme, to the desktop; whether a browser opens is not examined.
void OpenWebLink(const QString& address);

// The link label's text: "VISIT US:  HTTPS://" and the site's host, in capitals.
QString SiteCaption(const QString& site_address);
