// Adding up, comparing and routing resource usages.
#include "job/Usage.h"

#include "stream/QvStream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <sys/time.h>

namespace {

using Words = std::array<long, sizeof(rusage) / sizeof(long)>;

Words wordsOf(const rusage& usage)
{
    return std::bit_cast<Words>(usage);
}

} // namespace

rusage64& rusage64::operator+=(const rusage64& other)
{
    Words words = wordsOf(*this);
    std::ranges::transform(words, wordsOf(other), words.begin(), std::plus());
    rusage sum = std::bit_cast<rusage>(words);
    timeradd(&ru_utime, &other.ru_utime, &sum.ru_utime);
    timeradd(&ru_stime, &other.ru_stime, &sum.ru_stime);
    sum.ru_maxrss = std::max(ru_maxrss, other.ru_maxrss);
    return *this = sum;
}

bool rusage64::operator==(const rusage64& other) const
{
    return wordsOf(*this) == wordsOf(other);
}

bool rusage64::route(QvStream& stream)
{
    Words words = wordsOf(*this);
    if (!stream.route(words))
        return false;
    if (stream.decoding())
        *this = std::bit_cast<rusage>(words);
    return true;
}
