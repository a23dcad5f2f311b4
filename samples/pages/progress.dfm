object Progress: TProgress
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
      Caption = 'Installing $TITLE$'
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
      Caption = 'The program features you selected are being installed.'
    end
  end
  object bvlTop: TBevel
    Left = 0
    Top = 58
    Width = 495
    Height = 2
    Shape = bsTopLine
  end
  object stStatus: TStaticText
    Left = 24
    Top = 84
    Width = 447
    Height = 34
    AutoSize = False
    Caption = 'Please wait while Setup installs $TITLE$.'
    Tag = 1
  end
  object pbProgress: TProgressBar
    Left = 24
    Top = 130
    Width = 447
    Height = 18
    Smooth = True
    TabOrder = 0
    Tag = 1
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
    Enabled = False
    TabOrder = 20
    Tag = 2
  end
  object btnNext: TButton
    Left = 321
    Top = 324
    Width = 75
    Height = 23
    Caption = '&Next >'
    Enabled = False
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
