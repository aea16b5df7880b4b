import QtQuick
import QtQuick.Layouts
import Kelmar.UI

// Every control of the design system on one page, for the gallery test to render in
// both appearances.
Rectangle {
    id: gallery

    width: 1500
    height: 2050
    color: KelmarDesign.background

    readonly property var members: [
        "windowBackground", "background", "sidebar", "surface", "surface2", "surface3", "hover", "selected", "line",
        "lineStrong", "insetSurface", "ink", "inkSecondary", "muted", "faint", "accent", "accentSoft", "accentInk",
        "accentBorder", "primaryButtonBackground", "primaryButtonForeground", "brand", "brandHover", "brandSoft",
        "brandSoftHover", "onFilled", "brandRing", "ok", "okSoft", "okInk", "okBorder", "warn", "warnSoft", "warnInk",
        "warnBorder", "danger", "dangerSoft", "dangerText", "dangerBorder", "night", "nightRaised", "nightEdge",
        "nightLift", "nightFull", "nightFullRaised", "nightInk", "nightMuted", "nightFaint", "nightLine", "nightSurface",
        "onNight", "onNightInk", "tolmGlow", "tolmAmber", "tolmLive", "paper", "paperTop", "paperBottom", "paperWarmGlow"]
    readonly property var iconKinds: [
        "home", "compatibility", "settings", "updates", "stethoscope", "external", "plus", "search", "game", "doc",
        "copy", "folder", "refresh", "download", "upload", "check", "play", "stop", "x", "warn", "layout", "lock"]
    readonly property var variants: ["primary", "tinted", "neutral", "ghost", "danger"]
    readonly property var sizes: ["mini", "small", "regular", "large", "extraLarge"]
    readonly property var prototypeSizes: ["tiny", "compact", "regular", "large", "extraLarge"]
    readonly property var scenarios: [
        "checkingSetup", "rosettaMissing", "firstRun", "needsApple", "preparing", "ready", "launching", "running",
        "stopping", "needsAttention"]

    component Caption: Text {
        color: KelmarDesign.muted
        font.pointSize: KelmarStyle.pointSize(11)
    }

    ColumnLayout {
        x: 24
        y: 20
        width: gallery.width - 48
        spacing: 14

        Caption { text: "Palette" }
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: gallery.members
                Column {
                    required property string modelData
                    spacing: 2
                    Rectangle {
                        width: 88
                        height: 26
                        radius: 5
                        color: KelmarDesign[parent.modelData]
                        border.width: 0.5
                        border.color: KelmarDesign.lineStrong
                    }
                    Text {
                        width: 88
                        text: parent.modelData
                        elide: Text.ElideRight
                        color: KelmarDesign.inkSecondary
                        font.pointSize: KelmarStyle.pointSize(9)
                    }
                }
            }
        }

        Caption { text: "Icons at 16 and 32, brand mark" }
        Row {
            spacing: 10
            Repeater {
                model: gallery.iconKinds
                Column {
                    required property string modelData
                    spacing: 4
                    KelmarIcon { kind: parent.modelData; size: 16 }
                    KelmarIcon { kind: parent.modelData; size: 32; color: KelmarDesign.brand }
                }
            }
            KelmarMarkView { size: 48; color: KelmarDesign.brand }
            KelmarMarkView { size: 32; color: KelmarDesign.ink }
            KelmarMarkView { size: 16; color: KelmarDesign.ok }
        }

        Caption { text: "Buttons: variants by size; disabled; progress; icons" }
        Repeater {
            model: gallery.variants
            Row {
                required property string modelData
                spacing: 10
                Repeater {
                    model: gallery.sizes
                    KelmarButton {
                        required property string modelData
                        title: modelData
                        variant: parent.modelData
                        size: modelData
                        icon: "download"
                    }
                }
                KelmarButton { title: "Disabled"; variant: parent.modelData; isDisabled: true }
                KelmarButton { title: "Working"; variant: parent.modelData; showsProgress: true }
                KelmarButton { title: "Wide"; variant: parent.modelData; minWidth: 160 }
            }
        }
        Row {
            spacing: 10
            Repeater {
                model: gallery.prototypeSizes
                KelmarPrototypeButton {
                    required property string modelData
                    title: modelData
                    variant: "tinted"
                    size: modelData
                    systemImage: "arrow.clockwise"
                }
            }
            KelmarPrototypeButton { title: "Leading"; variant: "primary"; size: "regular"; systemImage: "folder"; iconPlacement: "leading" }
            KelmarPrototypeButton { title: "Progress"; variant: "primary"; size: "regular"; systemImage: "folder"; showsProgress: true }
            SmallKelmarButton { title: "Small"; icon: "copy" }
            KelmarGhostButton { title: "Ghost"; icon: "x" }
        }

        Caption { text: "Segmented control, toggle, badge" }
        Row {
            spacing: 14
            KelmarSegmentedControl {
                height: 28
                selection: "all"
                options: [{id: "all", title: "All", count: 12}, {id: "installed", title: "Installed", count: 0}, {id: "issues", title: "Issues"}]
            }
            KelmarSegmentedControl {
                height: 32
                fontSize: 13
                selectedProminent: true
                selection: 2
                options: [{id: 1, title: "Light"}, {id: 2, title: "Dark"}, {id: 3, title: "System"}]
            }
            KelmarSegmentedControl { height: 28; options: [] }
            KelmarToggle { title: "On"; isOn: true }
            KelmarToggle { title: "Off"; isOn: false }
            KelmarTextBadge { title: "New" }
            KelmarTextBadge { title: "Beta" }
        }

        Caption { text: "Settings" }
        RowLayout {
            Layout.fillWidth: true
            spacing: 24
            SettingsSection {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 560
                title: "General"
                SettingsRow {
                    title: "Steam folder"
                    detail: "Where the Windows edition of Steam keeps its files. Changing it moves nothing; the next start uses the new place and every later run keeps it there until you change it again."
                    mono: "/home/user/.local/share/Kelmar/bottles/steam/drive_c/Program Files (x86)/Steam/steamapps/common"
                    SmallKelmarButton { title: "Reveal"; icon: "folder" }
                }
                SettingsDivider {}
                SettingsRow {
                    title: "Runtime"
                    value: "8.0.2"
                    valueColor: KelmarDesign.ok
                }
                SettingsDivider {}
                SettingsToggleRow { title: "Start Steam with Kelmar"; detail: "Opens Steam when the app starts."; isOn: true }
                SettingsDivider {}
                SettingsRow { title: "Plain row" }
            }
            Column {
                spacing: 8
                Repeater {
                    model: gallery.scenarios
                    SidebarStatusCard { required property string modelData; width: 210; scenario: modelData }
                }
            }
        }

        Caption { text: "Home widgets: live dot, progress bar, fade-in, keyword pills" }
        Row {
            spacing: 20
            LiveDot { anchors.verticalCenter: parent.verticalCenter }
            IndeterminateProgressBar { width: 240; anchors.verticalCenter: parent.verticalCenter; tint: KelmarDesign.accent; track: KelmarDesign.surface3 }
            FadeInOnAppear { Text { text: "Faded in"; color: KelmarDesign.ink } }
            GuideKeywordPill { text: "Steam library" }
            GuideKeywordPill { width: 120; text: "A keyword long enough to wrap onto a second line and then be cut" }
            GuideKeywordPill { text: "Tall"; minHeight: 40 }
        }

        Caption { text: "Launch progress line, paper and night" }
        RowLayout {
            Layout.fillWidth: true
            spacing: 20
            Rectangle {
                Layout.preferredWidth: 480
                Layout.preferredHeight: 150
                radius: 10
                color: KelmarDesign.paper
                Column {
                    x: 20
                    y: 20
                    spacing: 22
                    LaunchProgressLine { width: 440; onPaper: true; fill: "determinate"; fraction: 0.6 }
                    LaunchProgressLine { width: 440; onPaper: true; fill: "stalled"; fraction: 0.4 }
                    LaunchProgressLine { width: 440; onPaper: true; fill: "indeterminate" }
                    LaunchProgressLine { width: 440; onPaper: true; fill: "complete" }
                    LaunchProgressLine { width: 440; onPaper: true; fill: "failed" }
                }
            }
            Rectangle {
                Layout.preferredWidth: 480
                Layout.preferredHeight: 150
                radius: 10
                color: KelmarDesign.night
                Column {
                    x: 20
                    y: 20
                    spacing: 22
                    LaunchProgressLine { width: 440; fill: "determinate"; fraction: 0.6 }
                    LaunchProgressLine { width: 440; fill: "stalled"; fraction: 0.4 }
                    LaunchProgressLine { width: 440; fill: "indeterminate" }
                    LaunchProgressLine { width: 440; fill: "complete" }
                    LaunchProgressLine { width: 440; fill: "failed" }
                }
            }
        }

        Caption { text: "Modal sheet" }
        Item {
            Layout.preferredWidth: 900
            Layout.preferredHeight: 300
            ModalSheetBackdrop {
                ModalSheetContainer {
                    width: 600
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.margins: 20
                        spacing: 12
                        Text { text: "Release the compatibility fix?"; color: KelmarDesign.ink; font.pointSize: KelmarStyle.pointSize(15); font.weight: Font.DemiBold }
                        Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: "The game starts with its own settings again."; color: KelmarDesign.muted }
                        Row {
                            spacing: 8
                            ModalSheetButton { title: "Cancel"; variant: "ghost" }
                            ModalSheetButton { title: "Keep"; variant: "neutral"; systemImage: "checkmark" }
                            ModalSheetButton { title: "Release"; variant: "danger"; systemImage: "xmark"; iconPlacement: "trailing" }
                            ModalSheetButton { title: "Sending"; variant: "primary"; showsProgress: true; systemImage: "checkmark" }
                            ModalSheetButton { title: "Disabled"; variant: "primary"; isDisabled: true }
                        }
                    }
                }
            }
        }
    }
}
