# Sourced (bash): the layout of a release site, as the download hosts serve
# it and as clients ask for it. Paths are relative to the site folder.
VELTO_SITE_DIR=pub/veltoplayer/update/current/sau/11
VELTO_SITE_DOCUMENT=$VELTO_SITE_DIR/xml/version.xml
VELTO_SITE_PACKAGE_AX=$VELTO_SITE_DIR/install/install_all_win_ax_sgn.z
VELTO_SITE_PACKAGE_PL=$VELTO_SITE_DIR/install/install_all_win_pl_sgn.z
VELTO_SITE_FILES=("$VELTO_SITE_DOCUMENT" "$VELTO_SITE_PACKAGE_AX" "$VELTO_SITE_PACKAGE_PL")
