#pragma once
// The desktop shell: opens an address with its default handler (a web address in the
// user's browser).
#include <QString>

// Whether a handler was found is not examined.
void ShellExecute(const QString& address);
