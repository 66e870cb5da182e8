import QtQml.Models 2.12
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

// The controls of the frei0r plug-in quillmote, by parameter index as the plug-in declares
// them: 0 to 3 the four conversions (on/off; the first that is on wins), 4 the row pairing of
// the 4:2:0 conversions (on: progressive), 5 the matrix, 6 the range. The four conversions are
// one choice here, so that only one is ever on.
Item {
    property var conversionParameters: ['0', '1', '2', '3']
    property string progressiveParameter: '4'
    property string matrixParameter: '5'
    property string rangeParameter: '6'
    property var defaultParameters: ['0', '1', '2', '3', '4', '5', '6']

    function setConversion(index) {
        // index 0 is off; 1 to 4 turn on that one conversion alone.
        for (var i = 0; i < conversionParameters.length; ++i)
            filter.set(conversionParameters[i], index === i + 1 ? 1 : 0);
    }

    function conversionIndex() {
        for (var i = 0; i < conversionParameters.length; ++i) {
            if (filter.getDouble(conversionParameters[i]) > 0.5)
                return i + 1;
        }
        return 0;
    }

    function indexOf(model, value) {
        for (var i = 0; i < model.count; ++i) {
            if (model.get(i).value === value)
                return i;
        }
        return 0;
    }

    function setControls() {
        conversionCombo.currentIndex = conversionIndex();
        progressiveCheckBox.checked = filter.getDouble(progressiveParameter) > 0.5;
        matrixCombo.currentIndex = indexOf(matrixModel, filter.get(matrixParameter));
        rangeCombo.currentIndex = indexOf(rangeModel, filter.get(rangeParameter));
    }

    width: 400
    height: 290
    Component.onCompleted: {
        if (filter.isNew) {
            // The look a user most often checks: 4:2:0 average on progressive footage.
            setConversion(4);
            filter.set(progressiveParameter, 1);
            filter.set(matrixParameter, 'bt709');
            filter.set(rangeParameter, 'limited');
            filter.savePreset(defaultParameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 3

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: defaultParameters
            Layout.columnSpan: 2
            onPresetSelected: setControls()
        }

        Label {
            text: qsTr('Conversion')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: conversionCombo

            implicitWidth: 260
            model: [qsTr('Off'), qsTr('4:2:2, left pixel'), qsTr('4:2:2, average'), qsTr('4:2:0, top-left pixel'), qsTr('4:2:0, average')]
            onActivated: setConversion(currentIndex)
        }

        Shotcut.UndoButton {
            onClicked: {
                setConversion(4);
                conversionCombo.currentIndex = 4;
            }
        }

        Label {
            text: qsTr('Row pairing')
            Layout.alignment: Qt.AlignRight
        }

        CheckBox {
            id: progressiveCheckBox

            text: qsTr('Progressive')
            onClicked: filter.set(progressiveParameter, checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: {
                progressiveCheckBox.checked = true;
                filter.set(progressiveParameter, 1);
            }
        }

        Label {
            text: qsTr('Matrix')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: matrixCombo

            implicitWidth: 160
            textRole: 'text'
            onActivated: filter.set(matrixParameter, matrixModel.get(currentIndex).value)

            model: ListModel {
                id: matrixModel

                ListElement {
                    text: 'BT.601'
                    value: 'bt601'
                }

                ListElement {
                    text: 'BT.709'
                    value: 'bt709'
                }

                ListElement {
                    text: 'BT.2020'
                    value: 'bt2020'
                }
            }
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set(matrixParameter, 'bt709');
                matrixCombo.currentIndex = 1;
            }
        }

        Label {
            text: qsTr('Range')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: rangeCombo

            implicitWidth: 160
            textRole: 'text'
            onActivated: filter.set(rangeParameter, rangeModel.get(currentIndex).value)

            model: ListModel {
                id: rangeModel

                ListElement {
                    text: qsTr('Limited (TV)')
                    value: 'limited'
                }

                ListElement {
                    text: qsTr('Full (PC)')
                    value: 'full'
                }
            }
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set(rangeParameter, 'limited');
                rangeCombo.currentIndex = 0;
            }
        }

        // Shotcut's viewer shows every picture with its chroma subsampled, the filter's too:
        // the note says how to see the result at full chroma resolution.
        Label {
            text: qsTr("The viewer subsamples chroma itself, so even an unfiltered picture looks subsampled there. To judge the result, use File > Export Frame and view the PNG at 200% or more. Range matters only for full-range footage: subsampling gives the same picture in either range but for rounding.")
            wrapMode: Text.WordWrap
            Layout.columnSpan: 3
            Layout.fillWidth: true
            Layout.maximumWidth: 320
            Layout.topMargin: 8
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
