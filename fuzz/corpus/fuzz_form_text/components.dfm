 object Components: TComponents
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
      Caption = 'Custom Setup'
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
      Caption = 'Select the features you want to install.'
    end
  end
  object bvlTop: TBevel
    Left = 0
    Top = 58
    Width = 495
    Height = 2
    Shape = bsTopLine
  end
  object lblChoose: TLabel
    Left = 24
    Top = 68
    Width = 440
    Height = 13
    Caption = 'Click an icon in the list below to change how a feature is installed.'
  end
  object tvComponents: TTreeView
    Left = 24
    Top = 88
    Width = 260
    Height = 210
    Hint = 'SELECTEDFEATURE'
    Indent = 19
    ReadOnly = True
    TabOrder = 0
    Tag = 1
  end
  object gbDescription: TGroupBox
    Left = 296
    Top = 84
    Width = 175
    Height = 150
    Caption = 'Feature Description'
    TabOrder = 1
    object stDescription: TStaticText
      Left = 10
      Top = 20
      Width = 155
      Height = 80
      AutoSize = False
      WordWrap = True
      Tag = 2
    end
    object stSize: TStaticText
      Left = 10
      Top = 110
      Width = 155
      Height = 17
      Tag = 3
    end
  end
  object lblTotal: TLabel
    Left = 296
    Top = 250
    Width = 175
    Height = 13
    Caption = 'Space required on the drive:'
  end
  object stTotal: TStaticText
    Left = 296
    Top = 268
    Width = 175
    Height = 17
    Tag = 4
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
