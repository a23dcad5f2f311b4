object Folder: TFolder
  Left = 0
  Top = 0
  BorderStyle = bsDialog
  Caption = '$TITLE$ Setup'
  ClientHeight = 360
  ClientWidth = 495
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object pnlBanner: TPanel
    Left = 0
    Top = 0
    Width = 495
    Height = 58
    Align = alTop
    BevelOuter = bvNone
    Color = clWindow
    TabOrder = 10
    object lblHeading: TLabel
      Left = 16
      Top = 10
      Width = 300
      Height = 13
      Caption = 'Destination Folder'
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clWindowText
      Font.Height = -13
      Font.Name = 'MS Sans Serif'
      Font.Style = [fsBold]
      ParentFont = False
    end
    object lblSubheading: TLabel
      Left = 28
      Top = 32
      Width = 400
      Height = 13
      Caption = 'Choose the folder in which to install $TITLE$.'
    end
  end
  object bvlTop: TBevel
    Left = 0
    Top = 58
    Width = 495
    Height = 2
    Shape = bsTopLine
  end
  object lblFolder: TLabel
    Left = 24
    Top = 76
    Width = 440
    Height = 13
    Caption = 'Setup will install $TITLE$ into the following folder.'
  end
  object lblChange: TLabel
    Left = 24
    Top = 96
    Width = 440
    Height = 13
    Caption = 'To install into another folder, click Browse and choose it.'
  end
  object gbFolder: TGroupBox
    Left = 24
    Top = 124
    Width = 447
    Height = 60
    Caption = 'Destination Folder'
    TabOrder = 0
    object edtTarget: TEdit
      Left = 12
      Top = 24
      Width = 330
      Height = 21
      Hint = 'TARGETDIR'
      TabOrder = 0
      Tag = 2
    end
    object btnBrowse: TButton
      Left = 352
      Top = 22
      Width = 80
      Height = 25
      Caption = 'B&rowse...'
      TabOrder = 1
      Tag = 4
    end
  end
  object lblRequired: TLabel
    Left = 24
    Top = 204
    Width = 140
    Height = 13
    Caption = 'Space required:'
  end
  object stRequired: TStaticText
    Left = 170
    Top = 204
    Width = 200
    Height = 17
    Tag = 4
  end
  object lblFree: TLabel
    Left = 24
    Top = 224
    Width = 140
    Height = 13
    Caption = 'Space available:'
  end
  object stFree: TStaticText
    Left = 170
    Top = 224
    Width = 200
    Height = 17
    Tag = 5
  end
  object bvlBottom: TBevel
    Left = 0
    Top = 312
    Width = 495
    Height = 2
    Shape = bsTopLine
  end
  object btnBack: TButton
    Left = 246
    Top = 324
    Width = 75
    Height = 23
    Caption = '< &Back'
    Enabled = True
    TabOrder = 20
    Tag = 2
  end
  object btnNext: TButton
    Left = 321
    Top = 324
    Width = 75
    Height = 23
    Caption = '&Next >'
    Default = True
    TabOrder = 21
    Tag = 1
  end
  object btnCancel: TButton
    Left = 408
    Top = 324
    Width = 75
    Height = 23
    Caption = 'Cancel'
    Enabled = True
    TabOrder = 22
    Tag = 3
  end
end
