import QtQuick 2.0
import org.shotcut.qml 1.0

// quillmote in Shotcut's filter list: the frei0r plug-in quillmote.so, whose controls are in
// ui.qml. Its parameters are on/off options and names, which do not animate: no keyframes.
Metadata {
    type: Metadata.Filter
    name: qsTr('Chroma Subsampling Preview')
    keywords: qsTr('chroma subsampling 4:2:0 4:2:2 colour color Cb Cr quillmote',
                   'search keywords for the Chroma Subsampling Preview video filter')
    objectName: 'quillmote'
    mlt_service: 'frei0r.quillmote'
    qml: 'ui.qml'
}
