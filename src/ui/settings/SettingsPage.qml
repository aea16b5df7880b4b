import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelmar.UI

// The Settings page: appearance, language, advanced mode, the account card while signed
// in, and About with the legal links. It writes the appearance and language defaults
// through its model; everything else goes out through its signals.
Rectangle {
    id: page

    // {name, identityDetail, initials, showsEmailVerification} of the signed-in account
    // (SettingsPageModel.profile), or null when signed out.
    property var accountProfile: null
    property bool isSendingEmailVerification: false
    property bool advancedMode: false
    // A HighResolutionSectionModel; the section shows only when the gateway gave it its actions.
    property var displayModel: null

    signal verifyEmail()
    signal signOut()
    signal advancedModeToggled(bool on)

    color: KelmarDesign.background
    implicitWidth: 760
    implicitHeight: 680

    SettingsPageModel {
        id: settings
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight + 56
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        // The keyboard's place stays in sight, with a little of what comes next.
        FocusFollow.margin: 24

        FadeInOnAppear {
            x: 32
            y: 28
            width: Math.min(720, scroller.width - 64)

            ColumnLayout {
                id: content
                width: parent.width
                spacing: 0

                ColumnLayout {
                    spacing: 4
                    Layout.bottomMargin: 24
                    Text {
                        text: KelmarStyle.tr("Settings")
                        color: KelmarDesign.ink
                        font.pointSize: KelmarStyle.pointSize(22)
                        font.weight: KelmarStyle.weight(Font.DemiBold)
                        font.letterSpacing: -0.33
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        text: KelmarStyle.tr("Sensible defaults. Most people never need to touch these.")
                        color: KelmarDesign.muted
                        font.pointSize: KelmarStyle.pointSize(13)
                    }
                }

                AccountCard {
                    objectName: "accountCard"
                    visible: page.accountProfile !== null && page.accountProfile !== undefined
                    Layout.fillWidth: true
                    Layout.bottomMargin: visible ? 24 : 0
                    profile: page.accountProfile
                    isSendingEmailVerification: page.isSendingEmailVerification
                    onVerifyEmail: page.verifyEmail()
                    onSignOut: page.signOut()
                }

                SettingsSection {
                    title: "General"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 24

                    SettingsRow {
                        title: "Appearance"
                        detail: "Match the system, or pick one."
                        KelmarSegmentedControl {
                            objectName: "appearanceControl"
                            options: settings.appearanceOptions
                            selection: settings.appearance
                            horizontalPadding: 10
                            fontSize: 12
                            implicitHeight: 28
                            onSelectionChanged: if (selection !== settings.appearance) settings.appearance = selection
                        }
                    }
                    SettingsDivider {}
                    SettingsRow {
                        title: "Language"
                        detail: "Follow the system language, or pick one."
                        controlCarriesTitle: true
                        ComboBox {
                            id: languagePicker
                            objectName: "languagePicker"
                            implicitWidth: settings.languagePickerWidth
                            implicitHeight: 24
                            model: settings.languageOptions
                            textRole: "displayName"
                            valueRole: "id"
                            // A stored value that is no entry selects none.
                            currentIndex: settings.languageOptions.findIndex(option => option.id === settings.language)
                            displayText: currentIndex < 0 ? "" : currentText
                            font.pointSize: KelmarStyle.pointSize(13)
                            Accessible.name: KelmarStyle.tr("Language")
                            onActivated: index => settings.language = settings.languageOptions[index].id
                            FocusRing { cornerRadius: 6; shown: languagePicker.visualFocus }
                            // Drawn as one of our vector icons: the style's own indicator is
                            // an image, whose texture Qt's pixmap cache keeps to the end.
                            indicator: KelmarIcon {
                                x: languagePicker.width - width - 8
                                y: (languagePicker.height - height) / 2
                                kind: KelmarStyle.symbol("chevron.down")
                                size: 10
                                color: KelmarDesign.muted
                            }
                            background: Rectangle {
                                radius: 6
                                color: KelmarDesign.surface
                                border.width: 0.5
                                border.color: KelmarDesign.line
                            }
                            // The list in the window's appearance, one row per language.
                            FontMetrics {
                                id: pickerMetrics
                                font: languagePicker.font
                            }
                            popup: Popup {
                                objectName: "languagePopup"
                                // As wide as the longest name; its right edge on the picker's.
                                readonly property real widestName: settings.languageOptions.reduce(
                                    (widest, option) => Math.max(widest, pickerMetrics.advanceWidth(option.displayName)), 0)
                                y: languagePicker.height + 2
                                x: languagePicker.width - width
                                width: Math.max(languagePicker.width, Math.ceil(widestName) + 40)
                                padding: 4
                                // Every language in sight at once, kept inside the window.
                                margins: 8
                                implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
                                contentItem: ListView {
                                    clip: true
                                    implicitHeight: contentHeight
                                    model: languagePicker.popup.visible ? languagePicker.delegateModel : null
                                    currentIndex: languagePicker.highlightedIndex
                                    boundsBehavior: Flickable.StopAtBounds
                                }
                                background: Rectangle {
                                    radius: 8
                                    color: KelmarDesign.surface
                                    border.width: 0.5
                                    border.color: KelmarDesign.line
                                }
                            }
                            // The design system's menu rows: the highlighted one filled and
                            // ringed, its text on the fill in the menu's own contrast.
                            delegate: KelmarMenuItem {
                                required property var modelData
                                required property int index
                                objectName: "languageRow"
                                width: ListView.view ? ListView.view.width : languagePicker.width
                                text: modelData.displayName
                                font: languagePicker.font
                                highlighted: languagePicker.highlightedIndex === index
                            }
                            contentItem: Text {
                                leftPadding: 8
                                rightPadding: languagePicker.indicator.width + 12
                                text: languagePicker.displayText
                                textFormat: Text.PlainText
                                font: languagePicker.font
                                color: KelmarDesign.ink
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                            }
                        }
                    }
                }

                HighResolutionSettingsSection {
                    objectName: "displaySection"
                    visible: !!page.displayModel && page.displayModel.hasActions
                    Layout.fillWidth: true
                    Layout.bottomMargin: visible ? 24 : 0
                    model: page.displayModel
                    // The bottle's record is read again each time the page is shown.
                    Component.onCompleted: if (page.displayModel) page.displayModel.reload()
                }

                SettingsSection {
                    title: "Advanced"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 24

                    SettingsToggleRow {
                        objectName: "advancedModeRow"
                        title: "Enable Advanced Mode"
                        detail: "Show advanced help and repair options."
                        isOn: page.advancedMode
                        onIsOnChanged: if (isOn !== page.advancedMode) page.advancedModeToggled(isOn)
                    }
                }

                SettingsSection {
                    title: "About"
                    Layout.fillWidth: true

                    SettingsRow {
                        title: "Kelmar"
                        detail: settings.versionLabel
                    }
                    Repeater {
                        model: settings.legalPages

                        ColumnLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 0
                            SettingsDivider {}
                            SettingsRow {
                                objectName: "legal-" + modelData.id
                                title: modelData.title
                                detail: modelData.detail
                                KelmarButton {
                                    title: "Open"
                                    icon: "external"
                                    variant: "ghost"
                                    size: "small"
                                    Accessible.name: modelData.openName
                                    onAction: settings.openLegalPage(modelData.id)
                                }
                            }
                        }
                    }
                }

                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    text: KelmarStyle.tr("Kelmar is an independent app. We're not affiliated with, endorsed by, or sponsored by Valve Corporation or Steam.")
                    color: KelmarDesign.faint
                    font.pointSize: KelmarStyle.pointSize(11)
                    // The design's line height for Latin lines, scaled for taller fallback fonts.
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: (fontMetrics.lineSpacing + 3) / Math.max(1, fontMetrics.height)
                    wrapMode: Text.Wrap
                    FontMetrics {
                        id: fontMetrics
                        font.pointSize: KelmarStyle.pointSize(11)
                    }
                }
            }
        }
    }
}
