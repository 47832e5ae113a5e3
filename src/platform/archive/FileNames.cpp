/*
 * Compares file names with case-insensitive wildcard masks and lowers ASCII letters.
 */
#include "platform/archive/FileNames.h"

namespace cvl::archive {

namespace {

bool WildcardMatches(QStringView mask, QStringView name)
{
    qsizetype m = 0, n = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            starM = m++;
            starN = n;
        } else if (m < mask.size() &&
                   (mask[m] == u'?' || mask[m].toCaseFolded() == name[n].toCaseFolded())) {
            ++m;
            ++n;
        } else if (starM >= 0) {
            // Mismatch after a star: it takes one more character and matching retries. "a*c"
            // against "abcc" succeeds on the second retry.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}

} // namespace

QString AsciiFolded(QString name)
{
    for (QChar& c : name)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return name;
}

bool MaskMatches(QStringView mask, QStringView name)
{
    // A mask ending in ".*" also matches names without that extension: "*.*" matches "readme".
    return WildcardMatches(mask, name) ||
           (mask.endsWith(u".*") && WildcardMatches(mask.chopped(2), name));
}

} // namespace cvl::archive
