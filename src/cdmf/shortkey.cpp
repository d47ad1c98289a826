// CDMF key shortening. Its two keys are constants of the published algorithm, not secrets.
#include "cdmf/cdmf.h"

namespace {

constexpr DesBlock FirstKey = 0xC408B0540BA1E0AE;
constexpr DesBlock SecondKey = 0xEF2C041CE6382FE6;
constexpr DesBlock ParityBits = 0x0101010101010101;
constexpr DesBlock KeptBits = 0x0EFE0EFE0EFE0EFE;

} // namespace

DesBlock shortnkey(DesBlock key)
{
    const DesBlock cleared = key & ~ParityBits;
    const DesBlock mixed = desBlock(Cipher::Encipher, initktab(FirstKey), cleared) ^ cleared;
    return desBlock(Cipher::Encipher, initktab(SecondKey), mixed & KeptBits);
}
