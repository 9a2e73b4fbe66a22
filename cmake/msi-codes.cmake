# The Windows installer's codes for VERSION and ARCH (x86 or x64), which
# the installer (msi.cmake) and README.txt both give: upgrade_code,
# product_code, component_code, path_part_code, user_path_part_code, and
# namespace, under which
# the others are names.
#
# Each architecture's upgrade code never changes: it is how a newer username
# finds and replaces an older one of its architecture, and only that one, so
# that the 32-bit and the 64-bit program live side by side. The x86 one is
# the code every installer had before the two were parted (the first home
# is 32-bit Windows); tests/msi.sh holds both.
set(upgrade_code_x86 5D3C1B0E-3F0A-4B39-9A57-1F6A0B8E2C41)
set(upgrade_code_x64 E94123FB-54D5-475B-928C-3753341BA0EF)
set(upgrade_code ${upgrade_code_${ARCH}})
# The other codes are names under one fixed namespace (the x86 code), so that
# they keep the values they had.
set(namespace ${upgrade_code_x86})
string(UUID product_code NAMESPACE ${namespace} NAME "product ${VERSION} ${ARCH}" TYPE SHA1 UPPER)
# A component keeps its code while its file keeps its place: every version
# of one architecture shares it.
string(UUID component_code NAMESPACE ${namespace} NAME "component ${ARCH}" TYPE SHA1 UPPER)
string(UUID path_part_code NAMESPACE ${namespace} NAME "path part ${ARCH}" TYPE SHA1 UPPER)
string(UUID user_path_part_code NAMESPACE ${namespace} NAME "user path part ${ARCH}" TYPE SHA1 UPPER)
